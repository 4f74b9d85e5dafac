// Notifications reach the session's notification service; a notification service of the test's
// own owns its name on the private session bus of the launcher.
#include <gtest/gtest.h>

#include "plugin_fixture.hpp"
#include "shell/plugins/notification.hpp"
#include "support/notification_service.hpp"

namespace corvanta::shell::plugins {
namespace {

using nlohmann::json;
using corvanta::testing::NotificationService;
using testing::PluginTest;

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

// A service ends cleanly: another one can take the name on the same connection after it.
TEST_F(Notifications, AServiceStartedAfterAnEndedOneReceivesTheNotifications) {
  {
    NotificationService first;
    ASSERT_TRUE(first.ready());
  }
  NotificationService second;
  ASSERT_TRUE(second.ready());
  value("plugin:notification|notify", {{"options", {{"title", "After the first"}}}});
  ASSERT_EQ(second.shown().size(), 1u);
  EXPECT_EQ(second.shown()[0].summary, "After the first");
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
