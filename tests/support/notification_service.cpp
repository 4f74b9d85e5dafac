/*
 * Serves the Notify method on the session bus from a dedicated thread and records what it
 * receives. The thread sets up its own GLib context and loop, publishes them under the mutex and
 * then runs the loop, where the bus callbacks are dispatched. Callers share the record and the
 * ready and failed flags with it through that mutex and one condition variable. The destructor
 * stops the loop from inside its context and joins the thread.
 */
#include "support/notification_service.hpp"

#include <gio/gio.h>

namespace corvanta::testing {

NotificationService::NotificationService() {
  thread_ = std::thread([this] { run(); });
  std::unique_lock g(mutex_);
  // Returns on success, failure or after ten seconds alike, so a test has to ask `ready()` before
  // relying on the name.
  changed_.wait_for(g, std::chrono::seconds(10), [&] { return ready_ || failed_; });
}

NotificationService::~NotificationService() {
  {
    std::unique_lock g(mutex_);
    // The constructor may have given up before the thread published its loop; without the loop
    // there would be nothing to quit and the join would hang.
    changed_.wait_for(g, std::chrono::seconds(10), [&] { return loop_ != nullptr || failed_; });
  }
  if (loop_)
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          // Quitting from a source in the loop's own context means it happens once the loop runs.
          // A direct quit between publishing and g_main_loop_run would be lost, as running marks
          // the loop active again.
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
  // The callbacks use `this`, so the thread has to be over before the members are destroyed.
  thread_.join();
}

bool NotificationService::ready() {
  std::lock_guard g(mutex_);
  return ready_;
}

std::vector<ShownNotification> NotificationService::shown() {
  std::lock_guard g(mutex_);
  return shown_;
}

std::vector<ShownNotification> NotificationService::wait_for(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock g(mutex_);
  // Counts every notification since construction, not since this call; on timeout the shorter list
  // is answered.
  changed_.wait_for(g, timeout, [&] { return shown_.size() >= n; });
  return shown_;
}

void NotificationService::run() {
  GMainContext* context = g_main_context_new();
  // GDBus delivers method calls and name callbacks to the context that is the thread's default at
  // registration, so this must come before both registrations below.
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  static const char* xml =
      "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
      "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
      "</method></interface></node>";
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
          GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<NotificationService*>(data);
        const gchar *app, *icon, *summary, *body;
        guint32 replaces;
        // "&s" borrows pointers into `params`, and the record copies the strings before the
        // handler returns. The three nulls skip actions, hints and timeout.
        g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, nullptr);
        {
          std::lock_guard g(self->mutex_);
          // A call that replaces an earlier notification is appended like the others; `replaces`
          // is not recorded.
          self->shown_.push_back({app, icon, summary, body});
          self->changed_.notify_all();
        }
        // Notify must return a notification id; each call gets the same one.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
      },
      nullptr, nullptr, {}};
  // The session bus connection is shared by the process: the object is unregistered on the way out.
  const guint registration =
      bus ? g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this, nullptr, nullptr)
          : 0;
  // Without a bus the registration stays 0, so a missing bus and a refused object both end in
  // `failed_`.
  const bool ok = registration > 0;
  guint owner = 0;
  if (ok) {
    // This only asks for the name: the answer comes through the callbacks once the loop runs. The
    // second one fires when the name is not obtained or is lost later.
    owner = g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<NotificationService*>(data);
          std::lock_guard g(self->mutex_);
          self->ready_ = true;
          self->changed_.notify_all();
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<NotificationService*>(data);
          std::lock_guard g(self->mutex_);
          self->failed_ = true;
          self->changed_.notify_all();
        },
        this, nullptr);
  }
  {
    // The callbacks wait for the loop to run, so `loop_` is set before `ready_` can be.
    std::lock_guard g(mutex_);
    context_ = context;
    loop_ = loop;
    if (!ok) failed_ = true;
    changed_.notify_all();
  }
  g_main_loop_run(loop);
  if (owner) g_bus_unown_name(owner);
  if (registration) g_dbus_connection_unregister_object(bus, registration);
  g_dbus_node_info_unref(info);
  if (bus) g_object_unref(bus);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace corvanta::testing
