// The setup hook's order, in managed and unmanaged mode, with recording steps and tray.
#include "desktop/setup.hpp"
#include "desktop/tray_menu.hpp"

#include "desktop_fixture.hpp"

namespace corvanta::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class SetupTest : public DesktopTest {
 protected:
  // The base class is built first, so tray_ already exists here. The hook looks the icon up by the
  // id "main", which has to be present before run_setup is called.
  std::shared_ptr<RecordingTrayIcon> icon_ = tray_->add_icon("main");
};

TEST_F(SetupTest, ManagedModeStartsTheSupervisorWithTheSettingsMap) {
  // The recorded is_downloaded_binary_enabled step answers this value, and the hook picks its
  // branch from it.
  managed_ = true;
  desktop::run_setup(desktop_);
  // The match is exact, so it also proves that the steps of the unmanaged branch, such as
  // prepare_encryption_key, do not run here.
  EXPECT_THAT(lines(), ElementsAreArray({
                           "desktop::main: Running app version: 15.44.25",
                           "desktop::main: OS Version: TestOS 1 [64-bit]",
                           "test: remember_marker_dir",
                           "test: load_settings_map",
                           "test: is_downloaded_binary_enabled",
                           "desktop::main: USE_DOWNLOADED_BINARY=enabled - Will start binary orchestrator.",
                           "test: start_supervisor",
                           "test: start_background_updates",
                           "test: start_system_info_log managed=true",
                           "test: register_deep_links",
                       }));
  EXPECT_EQ(supervisor_settings_, settings_);
  // With this order no choice from the new menu can arrive before there is a handler for it.
  EXPECT_THAT(icon_->calls(), ElementsAre("on_menu_event", "set_menu")) << "the handler is registered first";
  EXPECT_EQ(icon_->menu(), desktop::tray_menu(true)) << "Sign Out is enabled";
}

TEST_F(SetupTest, UnmanagedModeUsesTheDevelopmentIdAndAnIdleSupervisor) {
  managed_ = false;
  desktop::run_setup(desktop_);
  // Differs from the managed run only after the mode is known: three steps stand in place of
  // start_supervisor, with the id and the key ahead of the supervisor, and the system info log is
  // told managed=false.
  EXPECT_THAT(lines(), ElementsAreArray({
                           "desktop::main: Running app version: 15.44.25",
                           "desktop::main: OS Version: TestOS 1 [64-bit]",
                           "test: remember_marker_dir",
                           "test: load_settings_map",
                           "test: is_downloaded_binary_enabled",
                           "desktop::main: USE_DOWNLOADED_BINARY is not set to 'enabled' - You will need to run your "
                           "own orchestrator.",
                           "test: set_default_orchestrator_uuid",
                           "test: prepare_encryption_key",
                           "test: start_unmanaged_supervisor",
                           "test: start_background_updates",
                           "test: start_system_info_log managed=false",
                           "test: register_deep_links",
                       }));
  EXPECT_FALSE(supervisor_settings_) << "the settings map goes no further in unmanaged mode";
  // Set by the start_unmanaged_supervisor step. With a supervisor registered in this mode too, the
  // exit sequence has one to stop and does not warn.
  EXPECT_TRUE(supervisor_registered_);
  EXPECT_TRUE(icon_->menu());
}

TEST_F(SetupTest, RefusedDeepLinkRegistrationIsLoggedAndStartUpGoesOn) {
  // The register_deep_links step returns this text as its error, and the hook logs it behind a
  // prefix of its own.
  deep_link_refusal_ = "could not write /home/u/.local/share/applications/x.desktop: Read-only file system";
  desktop::run_setup(desktop_);
  EXPECT_THAT(lines_at(log::Level::error),
              ElementsAre("desktop::main: Failed to register deep link: could not write "
                          "/home/u/.local/share/applications/x.desktop: Read-only file system"));
  EXPECT_TRUE(icon_->menu()) << "the tray is still built";
}

TEST_F(SetupTest, TrayFailuresAreLoggedAndSetupCompletes) {
  struct Case {
    const char* name;
    bool icon_present;
    std::optional<std::string> attach_failure;
    std::vector<std::string> errors;
  };
  // The two ways the tray can fail: no icon with the id "main", and an icon that refuses the menu.
  // Each must give exactly one error line.
  const std::vector<Case> cases = {
      {"no icon main", false, std::nullopt, {"desktop::os::ui: Could not find system tray via window handle"}},
      {"menu not attached", true, "no menu bar", {"desktop::os::ui: Failed to set tray menu: no menu bar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // lines_at() reads everything captured so far, so errors from the round before would be
    // counted again.
    capture_.clear();
    auto tray = std::make_shared<RecordingTray>();
    std::shared_ptr<RecordingTrayIcon> icon;
    if (c.icon_present) icon = tray->add_icon("main");
    // A case that sets attach_failure must also set icon_present, as icon is null otherwise.
    if (c.attach_failure) icon->fail_set_menu(*c.attach_failure);
    // Takes the place of the fixture's tray for this round, so the calls land on the local icon
    // and not on icon_.
    desktop_.tray = tray;
    desktop::run_setup(desktop_);
    EXPECT_THAT(lines_at(log::Level::error), ElementsAreArray(c.errors));
    if (icon) {
      EXPECT_THAT(icon->calls(), ElementsAre("on_menu_event", "set_menu"));
    }
  }
}

TEST(OsDescription, NamesTypeVersionAndWordSize) {
  auto text = desktop::os_description();
  EXPECT_TRUE(text.ends_with(" [64-bit]") || text.ends_with(" [32-bit]")) << text;
  // Both endings are nine characters long, so a longer text has something in front of the word
  // size.
  EXPECT_GT(text.size(), std::string(" [64-bit]").size()) << text;
}

}  // namespace
}  // namespace corvanta::testing
