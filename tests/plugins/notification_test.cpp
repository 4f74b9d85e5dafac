// Notifications reach the session's notification service; a notification service of the test's
// own owns its name on the private session bus of the launcher.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "plugin_fixture.hpp"
#include "shell/plugins/notification.hpp"

namespace corvanta::shell::plugins {
namespace {

using nlohmann::json;
using testing::PluginTest;

struct Shown {
  std::string app_name, icon, summary, body;
};

// org.freedesktop.Notifications on the session bus, on a thread with its own main context.
class NotificationService {
 public:
  NotificationService() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock g(mutex_);
    changed_.wait_for(g, std::chrono::seconds(10), [&] { return ready_ || failed_; });
  }
  ~NotificationService() {
    if (loop_) g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  bool ready() {
    std::lock_guard g(mutex_);
    return ready_;
  }
  std::vector<Shown> shown() {
    std::lock_guard g(mutex_);
    return shown_;
  }

 private:
  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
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
          g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, nullptr);
          {
            std::lock_guard g(self->mutex_);
            self->shown_.push_back({app, icon, summary, body});
          }
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
        },
        nullptr, nullptr, {}};
    bool ok = bus && g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                                       this, nullptr, nullptr) > 0;
    guint owner = 0;
    if (ok) {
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
    } else {
      std::lock_guard g(mutex_);
      failed_ = true;
      changed_.notify_all();
    }
    g_main_loop_run(loop_);
    if (owner) g_bus_unown_name(owner);
    g_dbus_node_info_unref(info);
    if (bus) g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool failed_ = false;
  std::vector<Shown> shown_;
};

class Notifications : public PluginTest {
 protected:
  void SetUp() override { host({notification_plugin(desktop_notifier("Corvanta"))}); }
};

TEST_F(Notifications, ATaskNotificationReachesTheSessionsService) {
  NotificationService service;
  ASSERT_TRUE(service.ready());
  value("plugin:notification|notify",
        {{"options", {{"title", "Corvanta - Task Complete"}, {"body", "Task is complete. View the results in the Task runs tab."}}}});
  value("plugin:notification|batch", {{"notifications", {{{"title", "One"}}, {{"title", "Two"}, {"icon", "dialog-information"}}}}});
  auto shown = service.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].app_name, "Corvanta");
  EXPECT_EQ(shown[0].summary, "Corvanta - Task Complete");
  EXPECT_EQ(shown[0].body, "Task is complete. View the results in the Task runs tab.");
  EXPECT_EQ(shown[2].summary, "Two");
  EXPECT_EQ(shown[2].icon, "dialog-information");

  EXPECT_EQ(refusal("plugin:notification|notify", {{"options", {{"body", "no title"}}}}),
            "invalid args `options` for command `plugin:notification|notify`: a notification needs a title");
  EXPECT_EQ(service.shown().size(), 3u);
}

TEST_F(Notifications, WithoutAServiceTheCallFailsAndPermissionStaysGranted) {
  auto failure = refusal("plugin:notification|notify", {{"options", {{"title", "Nobody listens"}}}});
  EXPECT_EQ(failure.rfind("Failed to show the notification: ", 0), 0u) << failure;
  EXPECT_EQ(value("plugin:notification|is_permission_granted"), true);
  EXPECT_EQ(value("plugin:notification|request_permission"), "granted");
  EXPECT_EQ(value("plugin:notification|get_active"), json::array());
}

}  // namespace
}  // namespace corvanta::shell::plugins
