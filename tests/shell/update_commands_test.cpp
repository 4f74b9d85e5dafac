// The installation and update commands as the page reaches them: their run modes, argument
// keys and rejections through the shell's own reading, and the setup step bound to the live
// start of background updates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/log.hpp"
#include "base/process_env.hpp"
#include "desktop/live_services.hpp"
#include "orchestrator/config.hpp"
#include "orchestrator_update/background.hpp"
#include "shell/call_router.hpp"
#include "shell/native_commands.hpp"
#include "shell_fixture.hpp"

namespace corvanta::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::HasSubstr;
using testing::ShellTest;
using orchestrator_update::OrchestratorBackgroundUpdates;
using corvanta::testing::read_text;
using corvanta::testing::write_text;

// Gives the commands a resources folder with the real configuration files and fixes the
// USE_DOWNLOADED_BINARY variable for the length of a test. The background update switch is not
// managed here, so a test can see the rejection before adding it.
class UpdateCommands : public ShellTest {
 protected:
  UpdateCommands() {
    add_native_commands(commands_);
    router_.commands = &commands_;
    router_.own_origin = "corvanta://localhost";
    // Works on a copy in the temporary folder, so a test can add files beside it without touching
    // the source tree.
    fs::copy(fs::path(CORVANTA_SOURCE_DIR) / "configs", app_.paths().resources / "configs",
             fs::copy_options::recursive);
    // The environment belongs to the whole process, so the value found here is kept for the
    // destructor. An empty optional records that the variable was not set.
    previous_mode_ = process_env::get("USE_DOWNLOADED_BINARY");
    process_env::set("USE_DOWNLOADED_BINARY", "disabled");
  }
  // A variable that was absent is removed again, since setting it to some text would leave it
  // present for later tests.
  ~UpdateCommands() override {
    if (previous_mode_) process_env::set("USE_DOWNLOADED_BINARY", *previous_mode_);
    else process_env::unset("USE_DOWNLOADED_BINARY");
  }

  // Returns the answer that follows those already counted, whichever thread gives it.
  Answer route(std::string command, json args = json::object()) {
    const auto before = answers_.count();
    router_.route(call(std::move(command), std::move(args)), app_);
    return *answers_.wait(before + 1);
  }

  std::optional<std::string> previous_mode_;
  CommandTable commands_;
  CallRouter router_;
};

TEST_F(UpdateCommands, RunOnTheMainThreadExceptTheLicenceLookUp) {
  EXPECT_EQ(commands_.runs("set_orchestrator_background_updates"), Runs::main);
  EXPECT_EQ(commands_.runs("update_config_and_relaunch_orchestrator"), Runs::main);
  EXPECT_EQ(commands_.runs("is_auto_update_disabled_command"), Runs::main);
  EXPECT_EQ(commands_.runs("get_orchestrator_licence_file"), Runs::task);

  // The folder name occurs twice in the path: the licence file sits in a resources folder inside
  // the application's resources.
  fs::create_directories(app_.paths().resources / "resources/orchestrator");
  write_text(app_.paths().resources / "resources/orchestrator/THIRD_PARTY_LICENSES.txt", "none\n");
  auto answered = route("get_orchestrator_licence_file");
  ASSERT_TRUE(answered) << answered.error();
  // The answer is the path of the file, not its text.
  EXPECT_EQ(*answered, ordered_json((app_.paths().resources / "resources/orchestrator/THIRD_PARTY_LICENSES.txt").string()));
  EXPECT_NE(answers_.thread(1), std::this_thread::get_id()) << "answered from a task of the runtime";
}

TEST_F(UpdateCommands, TheSwitchTakesOnlyATruthValueAndItsOwnState) {
  // The argument is valid, so the missing state is the only reason to reject.
  EXPECT_THAT(route("set_orchestrator_background_updates", {{"enabled", true}}).error().message(),
              ::testing::StartsWith("state not managed for field `backgroundUpdates` on command "
                                    "`set_orchestrator_background_updates`"));
  auto updates = std::make_shared<OrchestratorBackgroundUpdates>();
  app_.manage(updates);

  // Started before the rejected calls, so the single line expected at the end also shows that they
  // logged nothing.
  log::Capture logs;
  // Neither a text, a number nor null stands in for a boolean; 1 is not read as true.
  for (const json& bad : {json("true"), json(1), json(nullptr)}) {
    auto answered = route("set_orchestrator_background_updates", {{"enabled", bad}});
    ASSERT_FALSE(answered) << bad.dump();
    EXPECT_THAT(answered.error().message(),
                ::testing::StartsWith("invalid args `enabled` for command `set_orchestrator_background_updates`: "));
  }
  EXPECT_FALSE(route("set_orchestrator_background_updates").has_value()) << "the key is required";
  // The switch is off when created, and it is checked before the accepted call turns it on.
  EXPECT_FALSE(updates->enabled()) << "no rejected call changes the switch";

  EXPECT_EQ(*route("set_orchestrator_background_updates", {{"enabled", true}}), ordered_json(nullptr));
  EXPECT_TRUE(updates->enabled());
  EXPECT_EQ(logs.messages(orchestrator_update::background_log_target),
            std::vector<std::string>{"Orchestrator background updates switched on"});
}

TEST_F(UpdateCommands, SavingSettingsTakesAnObjectOfTextsAndNeedsASupervisorToApplyThem) {
  EXPECT_EQ(route("update_config_and_relaunch_orchestrator").error(),
            "invalid args `orchestratorConfig` for command `update_config_and_relaunch_orchestrator`: the value is missing");
  // Setting values have to be texts, so a port given as the number 29207 is rejected.
  EXPECT_THAT(route("update_config_and_relaunch_orchestrator", {{"orchestratorConfig", {{"HTTP_PORT", 29207}}}}).error().message(),
              ::testing::StartsWith("invalid args `orchestratorConfig`"));
  // Only the path is worked out here. That the file does not exist yet shows the rejected calls
  // stopped before writing.
  auto settings = *orchestrator::get_config_file_path(app_);
  EXPECT_FALSE(fs::exists(settings)) << "a rejected argument writes nothing";

  // The arguments are good, so the settings are saved first and the call fails afterwards, when no
  // supervisor is there to apply them. An error from this command therefore does not mean that
  // nothing was written.
  EXPECT_EQ(route("update_config_and_relaunch_orchestrator", {{"orchestratorConfig", {{"CORVANTA_X", "7"}}}}).error(),
            "No supervisor is registered, so the saved settings cannot be applied until the app is restarted.");
  // The setting is stored as a KEY=value line.
  EXPECT_THAT(read_text(settings), HasSubstr("CORVANTA_X=7"));
}

TEST_F(UpdateCommands, AutoUpdatesAreDisabledOnlyByTheInstallerFlag) {
  // Without a corvanta.ini the answer is false. The second call sees the file written in between,
  // so the first answer is not kept, and the flag may be written with spaces and a capital T.
  EXPECT_EQ(*route("is_auto_update_disabled_command"), ordered_json(false));
  write_text(app_.paths().resources / "corvanta.ini", "DisableAutoUpdates = True\n");
  EXPECT_EQ(*route("is_auto_update_disabled_command"), ordered_json(true));
}

// Calls the step through the live services, as setup does, to show that it is bound. Here it logs
// that it is not checking; the comparison is with the whole list, so a further line under this
// target would fail the test.
TEST_F(UpdateCommands, SetupStartsBackgroundUpdatesThroughTheLiveStep) {
  auto services = desktop::live_services();
  ASSERT_TRUE(services.start_background_updates);
  log::Capture logs;
  services.start_background_updates(app_);
  EXPECT_EQ(logs.messages(orchestrator_update::background_log_target),
            std::vector<std::string>{"Not checking for orchestrator updates in the background on this build"});
}

}  // namespace
}  // namespace corvanta::shell
