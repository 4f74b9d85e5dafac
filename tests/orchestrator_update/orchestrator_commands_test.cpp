// Where the orchestrator's licence file is answered from in each mode, with its texts; saving
// settings and asking the supervisor (doubles in virtual time) to restart on them.
#include "orchestrator_update/orchestrator_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestrator/config.hpp"
#include "orchestrator/env_file.hpp"
#include <functional>
#include <future>
#include <thread>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator/supervisor.hpp"
#include "support/fake_supervisor_services.hpp"
#include "bare_app.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using corvanta::testing::BareApp;
using corvanta::testing::RecordingAppHandle;
using corvanta::testing::TempDir;
using corvanta::testing::VirtualClock;
using corvanta::testing::write_text;

// Tests two commands against an app handle whose folders lie in a temp dir. The licence tests lay
// files in the install or packaged folder, ask with the managed flag set or clear, and compare the
// answered path or the error text. The settings tests save a map, then move a virtual clock by
// hand so that the supervisor's task wakes and launches a fake process. That task shares the
// clock, the runtime and the doubles with the test, so it has to end before they are destroyed.
class LicenceFile : public ::testing::Test {
 protected:
  fs::path install_licence() const { return app.paths().data / "orchestrator" / "THIRD_PARTY_LICENSES.txt"; }
  fs::path packaged_licence() const {
    return app.paths().resources / "resources" / "orchestrator" / "THIRD_PARTY_LICENSES.txt";
  }

  // The handle is built from the folder and the clock, so both are declared before it and outlive
  // it.
  TempDir root;
  VirtualClock clock;
  RecordingAppHandle app{root.path(), clock};
};

TEST_F(LicenceFile, ManagedModeLooksInTheInstallFolderUnderTheBaseFolder) {
  EXPECT_EQ(get_orchestrator_licence_file(app, true).error().message(),
            "No third-party licence file at " + install_licence().string())
      << "before any install exists";

  // With both copies on disk, the answered path shows that the flag picks the folder, not which
  // file happens to exist.
  write_text(install_licence(), "licences\n");
  write_text(packaged_licence(), "packaged\n");
  EXPECT_EQ(get_orchestrator_licence_file(app, true).value(), install_licence().string());

  // The licence under the default base is still there from above, so the error shows that a custom
  // base replaces it with no fallback. The ini is written between calls on one handle, so the
  // setting has to be read at call time, and the blank in the folder name has to survive parsing.
  const fs::path custom = root / "custom base";
  write_text(app.paths().resources / "corvanta.ini", "CustomOrchestratorPath = " + custom.string() + "\n");
  EXPECT_EQ(get_orchestrator_licence_file(app, true).error().message(),
            "No third-party licence file at " + (custom / "orchestrator/THIRD_PARTY_LICENSES.txt").string());
  write_text(custom / "orchestrator/THIRD_PARTY_LICENSES.txt", "licences\n");
  EXPECT_EQ(get_orchestrator_licence_file(app, true).value(), (custom / "orchestrator/THIRD_PARTY_LICENSES.txt").string());
}

TEST_F(LicenceFile, UnmanagedModeLooksInThePackagedCopy) {
  // A file in the install folder must not be answered here: unmanaged mode reports the packaged
  // path as missing and does not fall back.
  write_text(install_licence(), "licences\n");
  EXPECT_EQ(get_orchestrator_licence_file(app, false).error().message(),
            "No third-party licence file at " + packaged_licence().string());
  write_text(packaged_licence(), "packaged\n");
  EXPECT_EQ(get_orchestrator_licence_file(app, false).value(), packaged_licence().string());
}

TEST_F(LicenceFile, OnlyAnExistingRegularFileIsAnswered) {
  fs::create_directories(packaged_licence());
  EXPECT_EQ(get_orchestrator_licence_file(app, false).error().message(),
            "No third-party licence file at " + packaged_licence().string())
      << "a folder of that name is no licence file";

  // The byte 0xFF cannot occur in UTF-8, so the message carries U+FFFD (bytes EF BF BD) in its
  // place.
  auto missing = licence_file_in(root / "gone\xff");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No third-party licence file at " + (root / "gone\xEF\xBF\xBD").string() +
                                         "/THIRD_PARTY_LICENSES.txt")
      << "the text is UTF-8 whatever the path";
}

TEST_F(LicenceFile, FoldersThatCannotBeResolvedAndPathsThatAreNoUtf8) {
  // Built without paths, this handle can resolve neither folder, and each mode has its own text
  // for that.
  BareApp bare(clock);
  EXPECT_EQ(get_orchestrator_licence_file(bare, false).error().message(), "No locally packaged orchestrator");
  EXPECT_EQ(get_orchestrator_licence_file(bare, true).error().message(), "Could not get app data dir");

  auto paths = app.paths();
  paths.data = root / "data\xff";
  BareApp odd(clock, paths);
  // The file exists under the odd name, so the refusal is about the path's bytes and not about a
  // missing file. An answered path is not patched with U+FFFD as an error text is, since the
  // result would name another file.
  write_text(paths.data / "orchestrator/THIRD_PARTY_LICENSES.txt", "licences\n");
  EXPECT_EQ(get_orchestrator_licence_file(odd, true).error().message(), "path contains invalid UTF-8 characters");
}

TEST_F(LicenceFile, TheBuildPackagesALicenceFileBesideTheStandIn) {
  auto paths = app.paths();
  // Only the resources folder points into the build tree, so this test depends on the build having
  // put the licence file there.
  paths.resources = fs::path(CORVANTA_BINARY_DIR) / "resources";
  BareApp built(clock, paths);
  auto answered = get_orchestrator_licence_file(built, false);
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(*answered, (paths.resources / "resources/orchestrator/THIRD_PARTY_LICENSES.txt").string());
  EXPECT_THAT(corvanta::testing::read_text(*answered), HasSubstr("no third-party"));
}

// The supervisor is the real one, idle in unmanaged mode, over doubles and a virtual clock;
// its handle is registered as the setup hook registers it.
class UpdateConfig : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so the handle's paths are usable. The
  // recursive copy creates just the last folder of its target path, so the resources folder itself
  // must already exist.
  UpdateConfig() {
    fs::copy(fs::path(CORVANTA_SOURCE_DIR) / "configs", app.paths().resources / "configs", fs::copy_options::recursive);
  }

  // Runs before the members are destroyed, while the task can still use the clock, the runtime and
  // the doubles. ASSERT macros return from the function and cannot be used in a destructor, hence
  // EXPECT.
  ~UpdateConfig() override {
    // Null in a test that did not call start_unmanaged; then only the runtime is shut down.
    if (supervisor) {
      // The stop on exit may wait in virtual time: move the clock until it has returned.
      auto stopping = std::async(std::launch::async, [this] { supervisor->stop_blocking(); });
      while (stopping.wait_for(1ms) != std::future_status::ready) clock.advance_to_next();
      EXPECT_EQ(fakes.processes->still_running(), 0u);
      // The task holds the only other reference to the core; it ends at its next wake, which
      // must come before the runtime and the clock go.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      // The deadline is real time, because virtual time moves only when this loop moves it. The
      // short sleep lets the runtime's threads act on one wake before the next. A count of 1 is
      // the handle's own reference.
      while (supervisor->core().use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
        clock.advance_to_next();
        std::this_thread::sleep_for(1ms);
      }
      EXPECT_EQ(supervisor->core().use_count(), 1) << "the supervisor's task did not end";
    }
    runtime->shutdown();
  }

  void start_unmanaged() {
    fakes.settings->set_managed(false);
    supervisor = std::make_shared<orchestrator::SupervisorHandle>(
        orchestrator::SupervisorHandle::unmanaged(app, fakes.services()));
    // The command finds the supervisor through the app, so a test that skips this step gets the
    // "No supervisor is registered" error.
    app.manage(supervisor);
    // Once the task sleeps on the clock, later advances have something to wake. A failure here
    // leaves only this helper, not the calling test.
    ASSERT_TRUE(clock.wait_for_sleepers(1)) << "the supervisor idles, waiting for a request";
  }

  // Moves virtual time one wake at a time until `done` holds (bounded).
  bool run_until(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      // With no sleeper there is nothing to wake, so the condition as it stands is the answer.
      if (!clock.wait_for_sleepers(1, 5s)) return done();
      clock.advance_to_next();
    }
    return done();
  }

  fs::path settings_file() const { return *orchestrator::get_config_file_path(app); }
  // Reads the file again at each call, so the checks see what is on disk and not what was passed
  // in.
  orchestrator::EnvFile::Entries stored() const { return orchestrator::EnvFile::read(settings_file()).value().entries(); }

  const orchestrator::SettingsMap given{{"CORVANTA_LOG_LEVEL", "debug"}, {"HTTP_PORT", "29207"}};
  // The order matters: the handle needs the folder, clock and runtime, and the doubles need the
  // clock. Destruction runs in reverse, so the supervisor goes first.
  TempDir root;
  VirtualClock clock;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 2);
  RecordingAppHandle app{root.path(), clock, runtime};
  log::Capture logs;
  corvanta::testing::FakeSupervisorServices fakes{clock};
  std::shared_ptr<orchestrator::SupervisorHandle> supervisor;
};

TEST_F(UpdateConfig, SavesTheSettingsThenRestartsTheOrchestratorOnThem) {
  start_unmanaged();
  EXPECT_TRUE(fakes.processes->launches().empty());

  // Nobody moves the clock during this call, so it must return without waiting on virtual time.
  // The launch follows later on the supervisor's task, which is why run_until comes after it.
  auto answered = update_config_and_relaunch_orchestrator(app, given);
  ASSERT_TRUE(answered) << answered.error().message();
  auto saved = stored();
  EXPECT_EQ(saved["CORVANTA_LOG_LEVEL"], "debug");
  EXPECT_EQ(saved["HTTP_PORT"], "29207");
  EXPECT_EQ(saved["IS_FRESH_INSTALL"], "true") << "the other settings are kept";
  EXPECT_TRUE(logs.contains("Orchestrator restart requested (configuration change)"));

  ASSERT_TRUE(run_until([&] { return fakes.processes->launches().size() == 1; }));
  auto builds = fakes.settings->builds();
  ASSERT_FALSE(builds.empty());
  // The whole map is compared, so the kept settings such as IS_FRESH_INSTALL must not appear in
  // it.
  EXPECT_EQ(builds.back(), given) << "the restart carries the given map";
  EXPECT_EQ(fakes.processes->launches()[0].executable, corvanta::testing::FakeOrchestratorProcesses::packaged_path);
  const orchestrator::SupervisorState running{orchestrator::SupervisorState::Running{fakes.processes->launches()[0].pid}};
  EXPECT_TRUE(run_until([&] { return supervisor->snapshot().state == running; }));
}

TEST_F(UpdateConfig, WithoutASupervisorTheSettingsAreStillSaved) {
  auto answered = update_config_and_relaunch_orchestrator(app, given);
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().message(),
            "No supervisor is registered, so the saved settings cannot be applied until the app is restarted.");
  // The save comes before the search for a supervisor, so the error does not undo it.
  EXPECT_EQ(stored()["CORVANTA_LOG_LEVEL"], "debug");
}

TEST_F(UpdateConfig, ASettingsFileThatCannotBeStoredRestartsNothing) {
  start_unmanaged();
  fs::create_directories(settings_file());  // a folder where the file should be
  auto answered = update_config_and_relaunch_orchestrator(app, given);
  ASSERT_FALSE(answered);
  EXPECT_THAT(answered.error().message(), StartsWith("Unable to read the orchestrator config at " + settings_file().string()));
  EXPECT_FALSE(logs.contains("Orchestrator restart requested"));
  EXPECT_FALSE(supervisor->core()->take_restart_request()) << "no restart was asked for";
}

}  // namespace
}  // namespace corvanta::orchestrator_update
