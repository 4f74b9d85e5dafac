// The stop on exit: it returns only once no orchestrator of this program runs, also when a
// launch was under way, and nothing starts afterwards.
#include "supervisor_harness.hpp"

namespace corvanta::testing {
namespace {

TEST_F(SupervisorTest, StopOnExitStopsTheRunningOrchestratorAndTheTaskEnds) {
  start();
  ASSERT_TRUE(run_until([&] { return running_pid(1001); }));
  run_for(64s);
  supervisor->stop_blocking();

  EXPECT_EQ(fakes.processes->launches()[0].stopped_by, "blocking");
  EXPECT_EQ(fakes.processes->still_running(), 0u);
  EXPECT_EQ(published().back(), json(State::ShuttingDown{}));
  EXPECT_EQ(supervisor->snapshot().last_exit, (ExitReport{1001, 0, std::nullopt, 64, RestartReason::Shutdown,
                                                          "was stopped to restart it (app shutdown)"}));
  EXPECT_TRUE(task_ended());

  supervisor->request_restart(RestartReason::KeyRestore);
  EXPECT_TRUE(logs.contains("[INFO][desktop::supervisor] Ignoring the restart: the app is shutting down."));
  EXPECT_EQ(fakes.processes->launches().size(), 1u);
}

TEST_F(SupervisorTest, AShutdownDuringALaunchStopsTheChildItSpawnedBeforeStopOnExitReturns) {
  fakes.install->hold_launches();
  start();
  ASSERT_TRUE(run_until([&] { return fakes.install->launch_waiting(); }));

  std::size_t running_when_returned = 99;
  auto stopping = std::async(std::launch::async, [&] {
    supervisor->stop_blocking();
    running_when_returned = fakes.processes->still_running();
  });
  ASSERT_TRUE(app.wait_for_events(orchestrator::supervisor_state_event, 1));
  fakes.install->release_launches();
  const auto real_deadline = std::chrono::steady_clock::now() + 20s;
  while (stopping.wait_for(1ms) != std::future_status::ready) {
    ASSERT_LT(std::chrono::steady_clock::now(), real_deadline);
    clock.advance_to_next();
  }
  stopping.get();

  const auto launches = fakes.processes->launches();
  ASSERT_EQ(launches.size(), 1u) << "the launch under way did spawn";
  EXPECT_EQ(launches[0].stopped_by, "async");
  EXPECT_EQ(running_when_returned, 0u) << "stop_blocking returned while the new orchestrator still ran";
  EXPECT_TRUE(logs.contains("[INFO][desktop::supervisor] The app started shutting down while an orchestrator was "
                            "starting; stopping it again."));
  EXPECT_EQ(published(), (std::vector<std::string>{json(State::ShuttingDown{})})) << "never Running";
  EXPECT_FALSE(supervisor->core()->last_launch());
  EXPECT_TRUE(task_ended());
}

TEST_F(SupervisorTest, StopOnExitWaitsForALaunchOnlyUpToItsBound) {
  fakes.install->hold_launches();
  start();
  ASSERT_TRUE(run_until([&] { return fakes.install->launch_waiting(); }));
  auto stopping = start_stop_blocking();
  // Time stands still until the stop waits for the launch: its bound counts from there.
  ASSERT_TRUE(clock.wait_for_blocking_sleepers(1));
  const auto began = clock.now();
  finish_in_virtual_time(stopping);
  const auto waited = clock.now() - began;
  EXPECT_GE(waited, orchestrator::supervisor_timing::handover_wait);
  EXPECT_LT(waited, orchestrator::supervisor_timing::handover_wait + 1s);
  EXPECT_TRUE(logs.contains("[WARN][desktop::supervisor] The orchestrator being started or stopped was not done "
                            "after 30s; the app exits anyway."));

  // The launch still stops what it spawns when it finally gets there.
  fakes.install->release_launches();
  EXPECT_TRUE(task_ended());
  const auto launches = fakes.processes->launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].stopped_by, "async");
}

TEST_F(SupervisorTest, StopOnExitWaitsForAStopUnderWayToFinishAndNothingIsPublishedAfterIt) {
  // The task has taken an unresponsive orchestrator out to stop it when the program exits:
  // the exit must not return before that orchestrator is gone either, and the ended run then
  // neither relaunches nor shows any state after ShuttingDown.
  fakes.health->set_default(false);
  start();
  ASSERT_TRUE(run_until([&] { return running_pid(1001); }));
  fakes.processes->hold_stops();
  ASSERT_TRUE(run_until([&] { return fakes.processes->stop_waiting(); }));

  std::size_t running_when_returned = 99;
  auto stopping = std::async(std::launch::async, [&] {
    supervisor->stop_blocking();
    running_when_returned = fakes.processes->still_running();
  });
  ASSERT_TRUE(logs.wait_for("An orchestrator is being started or stopped; waiting for it before the app exits.", 10s));
  fakes.processes->release_stops();
  const auto real_deadline = std::chrono::steady_clock::now() + 20s;
  while (stopping.wait_for(1ms) != std::future_status::ready) {
    ASSERT_LT(std::chrono::steady_clock::now(), real_deadline);
    clock.advance_to_next();
  }
  stopping.get();

  EXPECT_EQ(running_when_returned, 0u);
  EXPECT_EQ(fakes.processes->launches()[0].stopped_by, "async");
  EXPECT_TRUE(task_ended());
  EXPECT_EQ(fakes.processes->launches().size(), 1u) << "nothing is started after the stop";
  EXPECT_EQ(published().back(), json(State::ShuttingDown{}));
  EXPECT_TRUE(in_state(State::ShuttingDown{}));
}

TEST_F(SupervisorTest, NothingIsStartedOnceShuttingDownEvenWhenARequestIsPending) {
  fakes.settings->set_managed(false);
  start_unmanaged();
  ASSERT_TRUE(clock.wait_for_sleepers(1));  // the task idles; it wakes only when time moves
  supervisor->request_restart(RestartReason::ConfigChange, SettingsMap{{"A", "1"}});
  supervisor->stop_blocking();
  EXPECT_TRUE(task_ended());
  EXPECT_TRUE(fakes.processes->launches().empty());
  EXPECT_TRUE(logs.contains("No orchestrator was running."));
  EXPECT_EQ(published(), (std::vector<std::string>{json(State::ShuttingDown{})}));
}

}  // namespace
}  // namespace corvanta::testing
