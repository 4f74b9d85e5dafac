// The background-updates switch and its log line, the two roads of the start, and the slot of a
// staged update.
#include "orchestrator_update/background.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/process_env.hpp"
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

class StartBackgroundUpdates : public ::testing::Test {
 protected:
  TempDir root;
  VirtualClock clock;
  RecordingAppHandle app{root.path(), clock};
  log::Capture logs;
};

TEST_F(StartBackgroundUpdates, OnlyWindowsInManagedModeWouldRunTheLoop) {
  struct Case {
    TargetOs os;
    bool managed;
    BackgroundUpdatesRoad road;
    log::Level level;
    std::string_view message;
  };
  const Case cases[] = {
      {TargetOs::Linux, true, BackgroundUpdatesRoad::NotOnThisBuild, log::Level::info, not_on_this_build},
      {TargetOs::Linux, false, BackgroundUpdatesRoad::NotOnThisBuild, log::Level::info, not_on_this_build},
      {TargetOs::MacOs, true, BackgroundUpdatesRoad::NotOnThisBuild, log::Level::info, not_on_this_build},
      {TargetOs::Windows, false, BackgroundUpdatesRoad::NotOnThisBuild, log::Level::info, not_on_this_build},
      {TargetOs::Windows, true, BackgroundUpdatesRoad::Unavailable, log::Level::warn,
       background_updates_unavailable_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "os " << static_cast<int>(c.os) << ", managed " << c.managed);
    logs.clear();
    EXPECT_EQ(background_updates_road(c.os, c.managed), c.road);
    start_background_updates(app, c.os, c.managed);
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, background_log_target);
    EXPECT_EQ(records[0].level, c.level);
    EXPECT_EQ(records[0].message, c.message);
  }
  EXPECT_THAT(app.events(), IsEmpty());
}

TEST_F(StartBackgroundUpdates, TheBuildSettingChoosesTheRoadAndManagedModeIsTheDefault) {
  EXPECT_EQ(target_os_named("windows"), TargetOs::Windows);
  EXPECT_EQ(target_os_named("macos"), TargetOs::MacOs);
  EXPECT_EQ(target_os_named("linux"), TargetOs::Linux);
  EXPECT_EQ(build_target_os, target_os_named(build::target_os));

  auto previous = process_env::get("USE_DOWNLOADED_BINARY");
  process_env::unset("USE_DOWNLOADED_BINARY");  // managed mode
  start_background_updates(app);
  if (previous) process_env::set("USE_DOWNLOADED_BINARY", *previous);
  // A Linux build (the default here) takes the road of every build but Windows.
  const std::string_view expected =
      build_target_os == TargetOs::Windows ? background_updates_unavailable_text : not_on_this_build;
  EXPECT_THAT(logs.messages(background_log_target), ElementsAre(expected));
}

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
  EXPECT_FALSE(pending.take());

  pending.put("15.4.0", staged("15.4.0-x86_64.background.partial"));
  pending.put("15.5.0+b2", staged("15.5.0_b2-x86_64.background.partial"));
  EXPECT_FALSE(pending.empty());

  auto taken = pending.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->version, "15.5.0+b2") << "the newer hand-over replaces the older";
  EXPECT_EQ(taken->install.staging_dir, "/data/versions/15.5.0_b2-x86_64.background.partial");
  EXPECT_EQ(taken->install.fetched_objects, 3u);
  EXPECT_TRUE(pending.empty());
  EXPECT_FALSE(pending.take()) << "taken once only";
}

}  // namespace
}  // namespace corvanta::orchestrator_update
