/*
 * Turns the page's notification options into calls of the session's notification service. A
 * command's JSON first goes through notification_of, which rejects unusable input, and only then
 * reaches the shared Notifier, whose BusNotifier makes one synchronous bus call per notification.
 * That call can wait for seconds, so the commands that show something are registered as blocking
 * ones. The permission, list and channel commands leave the notifier alone and give fixed answers.
 */
#include "shell/plugins/notification.hpp"

#include <gio/gio.h>

#include "base/log.hpp"
#include "shell/plugins/plugin_paths.hpp"

namespace corvanta::shell::plugins {
using nlohmann::json;

namespace {

constexpr std::string_view log_target = "desktop::shell::plugins::notification";

class BusNotifier final : public Notifier {
 public:
  explicit BusNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  // The bus is looked up before the builders are set up, so the first early return has none to
  // free. g_variant_new takes over the contents of both builders and the call takes the floating
  // tuple, so neither is released here.
  Status show(const Notification& n) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return failf("Failed to show the notification: {}", take(error));
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The 0 asks for a new notification instead of replacing one, and -1 leaves the display time
    // to the service. The call gives up after 5000 ms. The reply carries the notification's id,
    // which is dropped.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, n.icon.c_str(), n.title.c_str(), n.body.c_str(), &actions,
                      &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) return failf("Failed to show the notification: {}", take(error));
    g_variant_unref(reply);
    return {};
  }

 private:
  // Frees the error after copying its text, so an error may be passed here only once.
  static std::string take(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
  }
  std::string app_name_;
};

// A missing key and a value of another type both give an empty string: a title of 5 is refused as
// a missing title, and an icon of 5 counts as no icon.
std::string text_or(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::shared_ptr<Notifier> desktop_notifier(std::string app_name) { return std::make_shared<BusNotifier>(std::move(app_name)); }

Result<Notification> notification_of(const json& options) {
  if (!options.is_object()) return fail("a notification is an object with a title");
  Notification n{text_or(options, "title"), text_or(options, "body"), text_or(options, "icon")};
  if (n.title.empty()) return fail("a notification needs a title");
  // The icon may name a file, which the notification service opens.
  if (has_control_character(n.icon)) return fail("the icon path holds a control character");
  return n;
}

namespace {

Answer notify(Notifier& notifier, std::string_view key, const json& options) {
  auto n = notification_of(options);
  if (!n) return reject(invalid_args_text("options", key, n.error().message()));
  if (auto shown = notifier.show(*n); !shown) {
    log::warn(log_target, "{}", shown.error().message());
    return reject(shown.error().message());
  }
  return ok();
}

// Every notification is read before the first is shown.
Answer batch(Notifier& notifier, std::string_view key, const std::vector<json>& list) {
  // Collected first, so a bad third entry leaves the first two unshown as well.
  std::vector<Notification> all;
  for (const auto& options : list) {
    auto n = notification_of(options);
    if (!n) return reject(invalid_args_text("notifications", key, n.error().message()));
    all.push_back(std::move(*n));
  }
  // Stops at the first failure: if the second of three fails, the first has already been sent, the
  // third never is, and the page gets the error.
  for (const auto& n : all)
    if (auto shown = notifier.show(n); !shown) return reject(shown.error().message());
  return ok();
}

}  // namespace

Plugin notification_plugin(std::shared_ptr<Notifier> notifier) {
  return {"notification", [notifier](PluginSetup& setup) {
            // Both names share one handler, but each captures its own key for the text of argument
            // errors.
            for (const char* name : {"notify", "show"})
              setup.blocking_command(
                  name, [notifier, key = setup.key(name)](json options) { return notify(*notifier, key, options); },
                  arg<json>("options"));
            setup.blocking_command(
                "batch", [notifier, key = setup.key("batch")](std::vector<json> list) { return batch(*notifier, key, list); },
                arg<std::vector<json>>("notifications"));

            setup.command("is_permission_granted", Runs::main, []() -> Answer { return ok(true); });
            setup.command("request_permission", Runs::main, []() -> Answer { return ok("granted"); });
            setup.command("permission_state", Runs::main, []() -> Answer { return ok("granted"); });
            setup.command("check_permissions", Runs::main, []() -> Answer { return ok(json{{"display", "granted"}}); });
            for (const char* name : {"get_active", "get_pending", "list_channels"})
              setup.command(name, Runs::main, []() -> Answer { return ok(json::array()); });
            // Nothing to keep on this desktop: the service shows and forgets.
            for (const char* name : {"cancel", "remove_active", "register_action_types", "create_channel",
                                     "delete_channel", "register_listener", "remove_listener"})
              setup.command(name, Runs::main, []() -> Answer { return ok(); });
          }};
}

}  // namespace corvanta::shell::plugins
