// The desktop's commands and tray events as the page sees them, through WebKitWebDriver.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process_env.hpp"
#include "build_settings.hpp"
#include "desktop_program.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace corvanta::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The session's XDG configuration folder (the launcher gives each case its own).
fs::path config_home() { return fs::path(process_env::get("XDG_CONFIG_HOME").value_or("")); }

// Runs the real program with its tray icon. Starting is left to each test instead of `SetUp`,
// because the first-launch test has to write the settings file before the program runs.
class DesktopPage : public ::testing::Test {
 protected:
  void start() {
    ProgramOptions options;
    options.environment = {{"USE_DOWNLOADED_BINARY", "disabled"}};
    auto started = ProgramSession::start(options);
    ASSERT_TRUE(started) << started.error().message();
    session_ = std::move(*started);
    ASSERT_TRUE(session_->wait_for_title("Corvanta"));
  }

  // Waits until the tray icon carries its menu, then chooses the item over the bus.
  void click_tray(const std::string& label) {
    // The icon can be there before its menu is filled, and a click needs the entry to exist, hence
    // the wait.
    auto menu = program_tray();
    ASSERT_TRUE(menu.wait_for_entries(20s));
    ASSERT_TRUE(menu.click(label));
  }

  // Returns as soon as `n` events are there, or after 10 seconds with the last reading, which is
  // empty if that reading failed. Callers must compare the result, since returning does not mean
  // that `n` was reached.
  std::vector<json> wait_for_events(const std::string& event, std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      auto got = session_->recorded_events(event);
      if ((got && got->size() >= n) || std::chrono::steady_clock::now() >= deadline) return got ? *got : std::vector<json>{};
      std::this_thread::sleep_for(50ms);
    }
  }

  std::unique_ptr<ProgramSession> session_;
};

// Both recorders are installed before the first click, so a wrong event from either item would be
// caught. The final check comes after `proxyConfig` has arrived and shows that the second click
// did not send `logout` again.
TEST_F(DesktopPage, TraySignOutAndProxyConfigurationReachThePage) {
  start();
  ASSERT_TRUE(session_->record_events("logout"));
  ASSERT_TRUE(session_->record_events("proxyConfig"));
  click_tray("Sign Out");
  EXPECT_EQ(wait_for_events("logout", 1), std::vector<json>{nullptr});
  click_tray("Proxy Configuration");
  EXPECT_EQ(wait_for_events("proxyConfig", 1), std::vector<json>{nullptr});
  EXPECT_EQ(wait_for_events("logout", 1).size(), 1u) << "each item sends its own event once";
}

// The flag in the settings file drives the result. The first call finds `true`, writes the
// autostart entry, stores `false` and answers true; the second finds `false` and answers false.
TEST_F(DesktopPage, FirstLaunchSwitchesLaunchAtLoginOnOnce) {
  auto settings = config_home() / build::app_identifier / "orchestrator.cfg";
  write_text(settings, "IS_FRESH_INSTALL=true\n");
  start();

  auto first = session_->invoke("set_auto_launch_if_first_launch");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, json({{"ok", true}}));
  auto entry = config_home() / "autostart" / (std::string(build::app_identifier) + ".desktop");
  ASSERT_TRUE(fs::exists(entry));
  // The line breaks on both sides pin the whole `Exec` line, so added arguments would fail the
  // test.
  EXPECT_THAT(read_text(entry), HasSubstr("\nExec=" + (fs::path(CORVANTA_BINARY_DIR) / "src/shell/corvanta").string() + "\n"));
  EXPECT_THAT(read_text(settings), HasSubstr("IS_FRESH_INSTALL=false"));

  auto again = session_->invoke("set_auto_launch_if_first_launch");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, json({{"ok", false}}));
}

// With `USE_DOWNLOADED_BINARY` disabled in `start()`, the supervisor is still registered and can
// be queried, but has made no attempt and seen no exit. The identifier is then a fixed text.
TEST_F(DesktopPage, UnmanagedModeRegistersAnIdleSupervisor) {
  start();
  auto state = session_->invoke("get_orchestrator_supervisor_state");
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(*state, json::parse(R"({"ok":{"state":{"status":"unmanaged"},"attempts":0,"lastExit":null}})"));
  auto id = session_->invoke("get_orchestrator_uuid");
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, json({{"ok", {{"uuid", "DEVELOPMENT_ORCHESTRATOR"}}}}));
}

}  // namespace
}  // namespace corvanta::testing
