// The background-updates switch and its log line, the two roads of the start, and the slot of a
// staged update.
#include "orchestrator_update/background.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/process_env.hpp"
#include "base/runtime.hpp"
#include "orchestrator_update/background_task.hpp"
#include "orchestrator_update/update_settings.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::orchestrator_update {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using corvanta::testing::RecordingAppHandle;
using corvanta::testing::TempDir;
using corvanta::testing::VirtualClock;

constexpr std::string_view not_on_this_build = "Not checking for orchestrator updates in the background on this build";

// Six settings give three log lines: the first false matches the initial state, and the repeated
// true and the repeated false change nothing.
TEST(BackgroundUpdatesSwitch, StartsOffAndLogsOnlyTheChanges) {
  OrchestratorBackgroundUpdates updates;
  EXPECT_FALSE(updates.enabled());

  log::Capture logs;
  struct Step {
    bool enabled;
    bool after;
  };
  for (auto step : {Step{false, false}, Step{true, true}, Step{true, true}, Step{false, false}, Step{false, false},
                    Step{true, true}}) {
    set_orchestrator_background_updates(updates, step.enabled);
    EXPECT_EQ(updates.enabled(), step.after);
  }
  EXPECT_THAT(logs.messages(background_log_target),
              ElementsAre("Orchestrator background updates switched on", "Orchestrator background updates switched off",
                          "Orchestrator background updates switched on"))
      << "setting the value it already has logs nothing";
  for (const auto& r : logs.records()) EXPECT_EQ(r.level, log::Level::info);
}

// Gives each test its own application handle on a virtual clock. Members are destroyed in reverse
// order, so the log capture and the handle go before the clock, and the clock before the runtime.
class StartBackgroundUpdates : public ::testing::Test {
 protected:
  // The destructor body runs before any member is destroyed, so a task started by the test is
  // stopped while the clock and runtime it uses still exist. Tests that started no task pass
  // through here as well.
  ~StartBackgroundUpdates() override { stop_background_updates(app); }
  // The clock drops its sleepers while the runtime still stands.
  TempDir root;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(1, 1);
  VirtualClock clock;
  // Built from the folder, clock and runtime above, so it has to be declared after them.
  RecordingAppHandle app{root.path(), clock, runtime};
  log::Capture logs;
};

// The roads that follow the feed run the task in managed mode; every other start says so.
TEST_F(StartBackgroundUpdates, OnlyTheFeedRoadsInManagedModeRunTheTask) {
  struct Case {
    TargetOs os;
    bool managed;
    BackgroundUpdatesRoad road;
  };
  const Case cases[] = {
      {TargetOs::Linux, false, BackgroundUpdatesRoad::NotOnThisBuild},
      {TargetOs::MacOs, true, BackgroundUpdatesRoad::NotOnThisBuild},
      {TargetOs::MacOs, false, BackgroundUpdatesRoad::NotOnThisBuild},
      {TargetOs::Windows, false, BackgroundUpdatesRoad::NotOnThisBuild},
      {TargetOs::Windows, true, BackgroundUpdatesRoad::Live},
      {TargetOs::Linux, true, BackgroundUpdatesRoad::Live},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "os " << target_os_name(c.os) << ", managed " << c.managed);
    EXPECT_EQ(background_updates_road(c.os, c.managed), c.road);
    // The live roads are only compared by name here. Starting one would put a task into the shared
    // handle, and the next test does that on its own.
    if (c.road != BackgroundUpdatesRoad::NotOnThisBuild) continue;
    // The handle and the capture serve all cases, so the old line has to go before the count of
    // one can hold.
    logs.clear();
    start_background_updates(app, c.os, c.managed);
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, background_log_target);
    EXPECT_EQ(records[0].level, log::Level::info);
    EXPECT_EQ(records[0].message, not_on_this_build);
    // Exit looks the task up in managed state, so a road without a task must leave nothing there.
    EXPECT_FALSE(app.try_state<BackgroundUpdateTask>()) << "no task on this road";
  }
  EXPECT_THAT(app.events(), IsEmpty());
}

TEST_F(StartBackgroundUpdates, TheLiveRoadSleepsFirstAndEndsAtOnceWhenStopped) {
  start_background_updates(app, TargetOs::Linux, true);
  auto task = app.try_state<BackgroundUpdateTask>();
  ASSERT_TRUE(task) << "the exit finds the task through managed state";
  // The task starts on a runtime thread; until it sleeps the clock has no deadline to compare.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(clock.next_deadline(), clock.now() + std::chrono::seconds(600)) << "the default first sleep";
  EXPECT_FALSE(task->has_ended());
  // No virtual time passes: the stop itself ends the sleep.
  EXPECT_TRUE(task->stop(std::chrono::seconds(10)));
  // Stopped before its first check, the task has logged nothing, and a live start adds no line of
  // its own.
  EXPECT_THAT(logs.messages(background_log_target), IsEmpty());
}

TEST_F(StartBackgroundUpdates, TheRoadAndDelaysAreTheOnesTheEntryHandedDown) {
  EXPECT_EQ(target_os_named("windows"), TargetOs::Windows);
  EXPECT_EQ(target_os_named("macos"), TargetOs::MacOs);
  EXPECT_EQ(target_os_named("linux"), TargetOs::Linux);
  // The constant has to agree with parsing the build's own name, or the default road would differ
  // from the named one.
  EXPECT_EQ(build_target_os, target_os_named(build::target_os));

  // The variable belongs to the whole process, so its old value is kept for the tests that run
  // after this one.
  auto previous = process_env::get("USE_DOWNLOADED_BINARY");
  process_env::unset("USE_DOWNLOADED_BINARY");  // managed mode
  // Restores on every way out, including the early return of a failed ASSERT. If the variable was
  // not set before, it simply stays unset.
  struct Restore {
    std::optional<std::string> previous;
    ~Restore() {
      if (previous) process_env::set("USE_DOWNLOADED_BINARY", *previous);
    }
  } restore{previous};

  // Handed down as the macOS road: nothing runs, whatever the build's own road.
  UpdateSettings mac = UpdateSettings::of_build();
  mac.os = TargetOs::MacOs;
  // The handle is given this same shared object, so later edits through the pointer are seen by
  // the next start without managing it again.
  auto handed = std::make_shared<ManagedUpdateSettings>(ManagedUpdateSettings{mac});
  ASSERT_TRUE(app.manage(handed));
  // This overload takes neither system nor mode: the system comes from the managed settings and
  // the mode from the environment.
  start_background_updates(app);
  EXPECT_THAT(logs.messages(background_log_target), ElementsAre(not_on_this_build));
  EXPECT_FALSE(app.try_state<BackgroundUpdateTask>());

  // Handed down as the Linux road with its own first sleep.
  handed->value.os = TargetOs::Linux;
  // Differs from the default of 600 s, so the deadline below shows which value was used.
  handed->value.first_check = std::chrono::seconds(7);
  // The first start left no task behind, so this second one on the same handle can register its
  // own.
  start_background_updates(app);
  ASSERT_TRUE(app.try_state<BackgroundUpdateTask>());
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(clock.next_deadline(), clock.now() + std::chrono::seconds(7));
}

// Builds only the record; the folders are never created, because the slot carries the paths
// without opening them.
StagedInstall staged(std::string folder) {
  StagedInstall install;
  install.base_dir = "/data";
  install.staging_dir = "/data/versions/" + folder;
  install.fetched_objects = 3;
  return install;
}

TEST(PendingUpdateSlot, HoldsAtMostOneUpdateAndTakeEmptiesIt) {
  PendingUpdate pending;
  EXPECT_TRUE(pending.empty());
  // Taking from an empty slot is allowed and answers nothing.
  EXPECT_FALSE(pending.take());

  // Two hand-overs without a take between them: the second overwrites the first, so no queue
  // builds up.
  pending.put("15.4.0", staged("15.4.0-x86_64.background.partial"));
  pending.put("15.5.0+b2", staged("15.5.0_b2-x86_64.background.partial"));
  EXPECT_FALSE(pending.empty());

  auto taken = pending.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->version, "15.5.0+b2") << "the newer hand-over replaces the older";
  // Version and install must come from the same hand-over; a mix of the two would show in the
  // folder name.
  EXPECT_EQ(taken->install.staging_dir, "/data/versions/15.5.0_b2-x86_64.background.partial");
  EXPECT_EQ(taken->install.fetched_objects, 3u);
  EXPECT_TRUE(pending.empty());
  EXPECT_FALSE(pending.take()) << "taken once only";
}

}  // namespace
}  // namespace corvanta::orchestrator_update
