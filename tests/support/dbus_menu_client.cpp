/*
 * Talks to another program's tray item over the session bus with blocking GLib calls. Requests go
 * through one helper that turns a GLib error into a Result, and replies are unpacked into plain
 * C++ values before their variants are released. Waiting for the item must succeed first, because
 * it stores the owner's unique bus name, which the title, the menu listing and clicks are then
 * sent to. Both waits poll every 50 ms in real time.
 */
#include "support/dbus_menu_client.hpp"

#include <gio/gio.h>

#include <thread>

namespace corvanta::testing {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// The connection is opened on first use and shared from then on. A failed attempt is kept too: the
// pointer stays null for the life of the process and call() reports it.
GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// Calls a method; answers the reply or the error text.
Result<GVariant*> call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                       GVariant* args, const GVariantType* reply_type) {
  if (session_bus() == nullptr) return fail("no session bus");
  GError* error = nullptr;
  // The call takes over the floating args, so callers pass g_variant_new() directly and do not
  // release it. It gives up after 5000 ms, and a reply of another type than reply_type counts as
  // an error; null accepts any type. The reply belongs to the caller, who must unref it.
  GVariant* reply = g_dbus_connection_call_sync(session_bus(), dest.c_str(), path.c_str(), iface, method, args,
                                                reply_type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    // The message is copied first because clearing the error frees it.
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(text);
  }
  return reply;
}

// Get wraps the value in a variant inside a tuple. Unpacking with "v" takes a new reference to the
// inner value, so it outlives the reply released here, and the caller must unref it.
Result<GVariant*> get_property(const std::string& dest, const std::string& path, const char* iface, const char* name) {
  auto reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name),
                    G_VARIANT_TYPE("(v)"));
  if (!reply) return reply;
  GVariant* value = nullptr;
  g_variant_get(*reply, "(v)", &value);
  g_variant_unref(*reply);
  return value;
}

}  // namespace

DbusMenuClient::DbusMenuClient(std::string indicator_id, std::string bus_name)
    : indicator_id_(std::move(indicator_id)), bus_name_(std::move(bus_name)) {}

std::string DbusMenuClient::item_path() const { return "/org/ayatana/NotificationItem/" + indicator_id_; }

// A program can own its bus name before it exports the item, so each round asks for the owner and
// then reads the item's Id as proof that the object is there. The loop tries at least once, even
// with a zero timeout, and a failure carries the error of the last round.
Result<std::string> DbusMenuClient::wait_for_item(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last_error;
  do {
    auto owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                      g_variant_new("(s)", bus_name_.c_str()), G_VARIANT_TYPE("(s)"));
    if (owner) {
      const char* name = nullptr;
      // "&s" lends a pointer into the reply, so the name is copied before the reply is released.
      g_variant_get(*owner, "(&s)", &name);
      std::string unique = name;
      g_variant_unref(*owner);
      if (auto id = get_property(unique, item_path(), kItemInterface, "Id")) {
        g_variant_unref(*id);
        owner_ = unique;
        return owner_;
      } else {
        last_error = id.error().message();
      }
    } else {
      last_error = owner.error().message();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return fail(last_error);
}

Status DbusMenuClient::wait_for_entries(std::chrono::milliseconds timeout) {
  // Taken before the wait for the item, so time spent there also counts against the menu. The menu
  // is still read once when the time has run out, because the deadline is checked after reading.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  CORVANTA_TRY_VOID(wait_for_item(timeout));
  for (;;) {
    auto entries = items();
    if (entries && !entries->empty()) return {};
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(entries ? "the menu has no entries" : entries.error().message());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<std::string> DbusMenuClient::title() {
  auto value = get_property(owner_, item_path(), kItemInterface, "Title");
  if (!value) return std::unexpected(value.error());
  std::string text = g_variant_get_string(*value, nullptr);
  g_variant_unref(*value);
  return text;
}

Result<std::vector<DbusMenuItem>> DbusMenuClient::items() {
  const char* props[] = {"label", "enabled", "type", nullptr};
  // Asks for the root entry (id 0) to a depth of 1, which leaves out the contents of submenus, and
  // for just the three properties used below.
  auto reply = call(owner_, item_path() + "/Menu", kMenuInterface, "GetLayout",
                    g_variant_new("(ii^as)", 0, 1, props), G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (!reply) return std::unexpected(reply.error());
  std::vector<DbusMenuItem> out;
  guint revision = 0;
  gint root_id = 0;
  GVariant* root_props = nullptr;
  GVariant* children = nullptr;
  // Each "@" hands out a new reference, which is why the root properties and the children are
  // released separately at the end.
  g_variant_get(*reply, "(u(i@a{sv}@av))", &revision, &root_id, &root_props, &children);
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  while ((child = g_variant_iter_next_value(&iter)) != nullptr) {
    // The children arrive boxed in variants and must be unwrapped before their fields can be read.
    GVariant* inner = g_variant_get_variant(child);
    gint id = 0;
    GVariant* child_props = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(inner, "(i@a{sv}@av)", &id, &child_props, &grandchildren);
    DbusMenuItem item;
    item.id = id;
    const char* text = nullptr;
    if (g_variant_lookup(child_props, "label", "&s", &text)) item.label = text;
    // The menu protocol leaves out properties that have their default value, so a missing
    // "enabled" means enabled and a missing "type" means an ordinary entry.
    gboolean enabled = TRUE;
    if (g_variant_lookup(child_props, "enabled", "b", &enabled)) item.enabled = enabled;
    const char* type = nullptr;
    if (g_variant_lookup(child_props, "type", "&s", &type)) item.separator = std::string(type) == "separator";
    out.push_back(item);
    g_variant_unref(child_props);
    g_variant_unref(grandchildren);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(root_props);
  g_variant_unref(children);
  g_variant_unref(*reply);
  return out;
}

// The layout is read afresh to turn the label into the current id. The first entry with the label
// wins, so later duplicates cannot be reached. Success means the program answered the event, not
// that it has finished acting on it.
Status DbusMenuClient::click(const std::string& label) {
  auto entries = items();
  if (!entries) return std::unexpected(entries.error());
  for (const auto& item : *entries) {
    if (item.label != label) continue;
    auto reply = call(owner_, item_path() + "/Menu", kMenuInterface, "Event",
                      g_variant_new("(isvu)", item.id, "clicked", g_variant_new_string(""), 0u), nullptr);
    if (!reply) return std::unexpected(reply.error());
    g_variant_unref(*reply);
    return {};
  }
  return fail("no menu item labelled " + label);
}

}  // namespace corvanta::testing
