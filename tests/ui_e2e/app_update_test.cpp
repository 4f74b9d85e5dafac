// The application's own update in the real window, from an installed copy of the program that the
// case lays out with `cmake --install`: a signed newer version is offered in the modal, installed
// and relaunched into; one with a wrong signature installs nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "real_window.hpp"
#include "support/app_update_feed.hpp"

namespace corvanta::testing {
namespace {

class AppUpdateWindow : public RealWindow {
 protected:
  void SetUp() override {}

  // Installs the built program into a folder of its own and starts it there, with the update
  // endpoint and key of `feed`.
  void start(AppUpdateFeed& feed) {
    install_dir_ = scratch_ / "opt" / "corvanta";
    const auto command = fmt::format("cmake --install '{}' --prefix '{}' > '{}' 2>&1", CORVANTA_BINARY_DIR,
                                     install_dir_.string(), (scratch_ / "install.log").string());
    ASSERT_EQ(std::system(command.c_str()), 0) << read_all(scratch_ / "install.log");
    ASSERT_TRUE(fs::exists(install_dir_ / "resources" / "resources" / "licences" / "native.txt"));
    ASSERT_TRUE(fs::exists(install_dir_ / "resources" / "resources" / "licences" / "interface.txt"));

    auto server = UiFixtureServer::start(scratch_ / "fixture");
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    record_ = install_system_browser(*server_, scratch_ / "browser.jsonl");
    ASSERT_TRUE(server_->control("POST", "flags", {{"disableAppUpdates", {{"value", false}}}}));

    auto environment = server_->program_environment();
    environment["USE_DOWNLOADED_BINARY"] = "disabled";
    environment["CORVANTA_UPDATER_ENDPOINT"] = feed.endpoint();
    environment["CORVANTA_UPDATER_PUBKEY"] = feed.trusted_key_setting();
    environment["CORVANTA_TEST_UPDATE_MARKER"] = marker().string();
    auto started = ProgramSession::start({.program = (install_dir_ / "corvanta").string(), .environment = environment});
    ASSERT_TRUE(started) << started.error().message();
    session_ = std::move(*started);
    ASSERT_TRUE(session_->wait_for_title("Corvanta"));
    sign_in();
  }

  // Opens the Application tab as the user does: its App updates section checks for an update.
  void open_application_settings() {
    auto settings = click("//nav[@aria-label='Main']//a[starts-with(normalize-space(), 'Settings')]");
    ASSERT_TRUE(settings) << settings.error().message();
    auto tab = click("//button[@role='tab' and normalize-space()='Application'] | //a[@role='tab' and normalize-space()='Application']");
    ASSERT_TRUE(tab) << tab.error().message();
  }
  void expect_text(const std::string& text) {
    auto shown = wait_for_text(text, 60s);
    ASSERT_TRUE(shown) << shown.error().message();
  }

  fs::path marker() const { return scratch_ / "relaunched-into"; }
  std::string installed_marker() const { return read_all(install_dir_ / "resources" / "update-version.txt"); }

  fs::path install_dir_;
};

TEST_F(AppUpdateWindow, ASignedNewerVersionIsOfferedInstalledAndRelaunchedInto) {
  AppUpdateFeed feed(app_update_layout(), "15.45.0");
  start(feed);
  if (HasFatalFailure()) return;
  open_application_settings();
  if (HasFatalFailure()) return;
  expect_text("A new version of Corvanta is available to install");
  expect_text("What is new in 15.45.0");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click("//div[@role='dialog']//button[normalize-space()='Update to Corvanta 15.45.0']"));

  // The new program runs: the one the archive carried, in the install folder's place.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(marker()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(marker())) << log_file_text();
  EXPECT_EQ(read_all(marker()), "published by the local update feed\n");
  EXPECT_EQ(installed_marker(), "published by the local update feed\n");
  const auto previous = scratch_ / "opt" / "corvanta.previous";
  EXPECT_TRUE(fs::exists(previous / "corvanta"));
  EXPECT_TRUE(fs::exists(previous / "resources" / "resources" / "licences" / "native.txt"));
  EXPECT_NE(log_file_text().find("installed the update into " + install_dir_.string()), std::string::npos);
}

TEST_F(AppUpdateWindow, AWrongSignatureInstallsNothing) {
  AppUpdateFeed feed(app_update_layout(), "15.45.0", AppUpdateFeed::Variant::wrong_key);
  start(feed);
  if (HasFatalFailure()) return;
  open_application_settings();
  if (HasFatalFailure()) return;
  expect_text("Error downloading an update. Re-checking for updates or restarting the application may resolve the issue.");
  if (HasFatalFailure()) return;
  // Whatever the page offers now, nothing was installed and this program keeps running.
  const auto logs = log_file_text();
  EXPECT_NE(logs.find("the update's signature does not verify"), std::string::npos) << logs;
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(scratch_ / "opt" / "corvanta.previous"));
  EXPECT_FALSE(fs::exists(install_dir_ / "resources" / "update-version.txt"));
  EXPECT_TRUE(session_->driver().title());
}

}  // namespace
}  // namespace corvanta::testing
