// The tray menu's items and the handler of each, driven through the recording tray.
#include "desktop/tray_menu.hpp"

#include "desktop_fixture.hpp"

namespace corvanta::testing {
namespace {

using desktop::MenuItem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Clicks tray items by id and checks the results in three places: calls on the recording window,
// events emitted through the app, and log lines. SetUp installs the menu and its handler on the
// icon, and a click then runs that handler. Tests swap window_, find_window or
// supervisor_registered_ after SetUp, so the handler has to look these up at click time. Handler
// and test doubles log into the same capture, which lets one list of lines prove the order of
// their steps.
class TrayMenuTest : public DesktopTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop::create_system_tray(desktop_, true));
    // Drops what the set-up itself logged, so tests can compare the whole log of a click.
    capture_.clear();
  }
  // Chooses the item through the handler that create_system_tray registered.
  void click(std::string_view id) { ASSERT_TRUE(icon_->click(id)); }

  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : app_.events()) out.push_back(e.event);
    return out;
  }

  // This initializer runs after the DesktopTest base is built and before SetUp, so the icon
  // already exists when create_system_tray looks for one to fill.
  std::shared_ptr<RecordingTrayIcon> icon_ = tray_->add_icon("main");
};

TEST_F(TrayMenuTest, MenuHasItsItemsInDisplayOrder) {
  // Both values give the same items in the same order; the flag reaches the enabled state of Sign
  // Out and nothing else.
  for (bool logout_enabled : {true, false}) {
    EXPECT_EQ(desktop::tray_menu(logout_enabled), (desktop::Menu{
                                                       MenuItem{"reopen", "Open Corvanta", true},
                                                       MenuItem::separator(),
                                                       MenuItem{"settings", "Proxy Configuration", true},
                                                       MenuItem{"logout", "Sign Out", logout_enabled},
                                                       MenuItem{"quit", "Quit", true},
                                                   }));
  }
  EXPECT_EQ(icon_->menu(), desktop::tray_menu(true));
}

TEST_F(TrayMenuTest, OpenShowsAndFocusesTheWindow) {
  click("reopen");
  EXPECT_THAT(window_->calls, ElementsAre("show", "set_focus"));
  EXPECT_TRUE(capture_.contains("[INFO][desktop::os::ui] Opened and refocused window."));
}

TEST_F(TrayMenuTest, OpenReportsWhichWindowStepFailed) {
  struct Case {
    const char* failing;
    std::vector<std::string> calls;
    const char* error;
  };
  // A failed show ends the handler, so set_focus is not tried; a failed set_focus is reported
  // after show has already run.
  const std::vector<Case> cases = {
      {"show", {"show"}, "desktop::os::ui: Failed to reopen window correctly: Could not show window: gone"},
      {"set_focus", {"show", "set_focus"},
       "desktop::os::ui: Failed to reopen window correctly: Could not set focus on window: gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    capture_.clear();
    // A new window for each case, so the calls and the failure set up by the previous one do not
    // carry over.
    window_ = std::make_shared<RecordingWindow>();
    window_->fail(c.failing, "gone");
    click("reopen");
    EXPECT_EQ(window_->calls, c.calls);
    EXPECT_THAT(lines_at(log::Level::error), ElementsAre(c.error));
    EXPECT_FALSE(capture_.contains("Opened and refocused window."));
  }
}

TEST_F(TrayMenuTest, ProxyConfigurationTellsThePageBeforeBringingTheWindowForward) {
  // The hook runs inside the window call, so it sees the events emitted up to that moment. The
  // check of the calls below proves that show, and with it this expectation, really ran.
  window_->on_call = [this](const std::string& name) {
    if (name == "show") {
      EXPECT_THAT(event_names(), ElementsAre("proxyConfig")) << "the event comes first";
    }
  };
  click("settings");
  EXPECT_EQ(app_.payloads("proxyConfig"), std::vector<nlohmann::json>{nullptr});
  EXPECT_THAT(window_->calls, ElementsAre("show", "set_focus"));
  EXPECT_THAT(lines(), ElementsAreArray({"desktop::os::ui: Proxy configuration menu item clicked.",
                                         "test: window.show", "test: window.set_focus",
                                         "desktop::os::ui: Opened and refocused window."}));
}

TEST_F(TrayMenuTest, SignOutEmitsLogoutEvenWhenNobodyIsSignedIn) {
  click("logout");
  EXPECT_EQ(app_.payloads("logout"), std::vector<nlohmann::json>{nullptr});
  EXPECT_TRUE(capture_.contains("[INFO][desktop::os::ui] Logout emitted to frontend."));
  EXPECT_THAT(window_->calls, IsEmpty());
}

TEST_F(TrayMenuTest, WithoutMainWindowItemsLogAndDoNothingMore) {
  // Replaces the look-up after the handler was registered. The settings item still logs its click,
  // but the look-up comes before the emit, so no event goes out.
  desktop_.find_window = [](std::string_view) { return nullptr; };
  struct Case {
    const char* id;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"reopen", {"desktop::os::ui: Could not find main window"}},
      {"settings", {"desktop::os::ui: Proxy configuration menu item clicked.", "desktop::os::ui: Could not find main window"}},
      {"logout", {"desktop::os::ui: Could not find main window"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    capture_.clear();
    click(c.id);
    EXPECT_EQ(lines(), c.lines);
    EXPECT_THAT(app_.events(), IsEmpty());
  }
  click("quit");
  EXPECT_EQ(app_.exit_code(), 0) << "Quit still quits";
}

TEST_F(TrayMenuTest, QuitStopsTheSupervisorThenExitsWithZero) {
  struct Case {
    bool registered;
    std::vector<std::string> lines;
  };
  // The stop is requested in both cases. A missing supervisor adds one log line and does not keep
  // the app from exiting.
  const std::vector<Case> cases = {
      {true,
       {"desktop::os::ui: Quit via system tray requested", "test: stop_supervisor",
        "desktop::os::ui: Orchestrator stopped, exiting app."}},
      {false,
       {"desktop::os::ui: Quit via system tray requested", "test: stop_supervisor",
        "desktop::os::ui: No supervisor is registered, so no orchestrator belongs to this app to stop.",
        "desktop::os::ui: Orchestrator stopped, exiting app."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registered);
    capture_.clear();
    supervisor_registered_ = c.registered;
    click("quit");
    EXPECT_EQ(lines(), c.lines);
    EXPECT_EQ(app_.exit_code(), 0);
  }
}

TEST_F(TrayMenuTest, UnknownItemsAreIgnored) {
  // Ids are compared exactly, so "Quit" with a capital is not the "quit" item. The click itself
  // still succeeds, because a handler is registered.
  click("Quit");
  click("");
  EXPECT_THAT(lines(), IsEmpty());
  EXPECT_FALSE(app_.exit_code());
  EXPECT_THAT(window_->calls, IsEmpty());
}

}  // namespace
}  // namespace corvanta::testing
