// The background-update task's rhythm in virtual time: the first sleep, the period, the
// orchestrator-not-running line, and the stop at exit.
#include "orchestrator_update/background_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator_update/background.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::orchestrator_update {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Steps whose checks always find the switch off; each check is stamped with its virtual time.
struct StampingSteps final : BackgroundSteps {
  explicit StampingSteps(Clock& clock) : clock(clock) {}
  Clock& clock;
  // Checks are appended on a runtime thread while the test thread may be counting them.
  std::mutex mutex;
  std::vector<Clock::steady::time_point> checks;

  // Answering false ends the round here, so the stamp marks the moment the task woke and asked.
  bool switched_on() override {
    std::lock_guard g(mutex);
    checks.push_back(clock.now());
    return false;
  }
  // The steps from here on only satisfy the interface, as a round with the switch off does not
  // need their answers.
  asio::awaitable<std::optional<Feed>> feed() override { co_return std::nullopt; }
  std::optional<SemVer> choose(const Feed&) override { return std::nullopt; }
  asio::awaitable<Result<StagedVersion>> stage(const SemVer&) override { co_return fail("not staged"); }
  asio::awaitable<Status> hold(std::function<bool()>) override { co_return Status{}; }
  asio::awaitable<void> release_hold() override { co_return; }
  void hand_over(StagedVersion) override {}

  std::size_t count() {
    std::lock_guard g(mutex);
    return checks.size();
  }
};

TEST(BackgroundTask, ChecksAfterTheFirstSleepThenOncePerPeriodWhileTheOrchestratorRuns) {
  log::Capture logs;
  Runtime runtime(1, 1);
  testing::VirtualClock clock;
  const auto t0 = clock.now();
  auto steps = std::make_shared<StampingSteps>(clock);
  // Atomic because the running callback is called from the task's thread. It counts the calls, and
  // only the second one answers false.
  std::atomic<int> asked{0};
  // Running at the first and third time, not at the second.
  std::function<bool()> running = [&asked] { return ++asked != 2; };
  // The test and the coroutine share this object; stop() reaches the sleeping task through it.
  auto task = std::make_shared<BackgroundUpdateTask>();
  runtime.spawn(run_background_updates(clock, steps, running, BackgroundTiming{600s, 3600s}, task));

  // Each turn waits for the task to sleep and then jumps to its deadline: t0 + 600 s checks, t0 +
  // 4200 s finds the orchestrator not running, t0 + 7800 s checks again.
  for (int turn = 0; turn < 3; ++turn) {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance_to_next();
  }
  // Once the task sleeps again its third round is over, so the checks can be read below without
  // the mutex.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_THAT(steps->checks, ElementsAre(t0 + 600s, t0 + 600s + 2 * 3600s));
  EXPECT_THAT(logs.messages(background_log_target),
              ElementsAre("Orchestrator background updates are off",
                          "Not checking for an orchestrator update while the orchestrator is not running",
                          "Orchestrator background updates are off"));

  EXPECT_TRUE(task->stop(10s)) << "the period's sleep ends with the stop";
  // Ten periods pass, which would add further stamps if the task were still alive.
  clock.advance(10 * 3600s);
  EXPECT_EQ(steps->count(), 2u) << "no check after the stop";
}

TEST(BackgroundTask, AStopDuringTheFirstSleepEndsItWithoutACheck) {
  Runtime runtime(1, 1);
  testing::VirtualClock clock;
  auto steps = std::make_shared<StampingSteps>(clock);
  auto task = std::make_shared<BackgroundUpdateTask>();
  runtime.spawn(run_background_updates(clock, steps, [] { return true; }, BackgroundTiming{}, task));
  // The stop has to meet a task that is already asleep; without this wait it could arrive before
  // the coroutine has started.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_TRUE(task->stop(10s));
  EXPECT_TRUE(task->has_ended());
  // Virtual time never moved, so the first sleep was ended by the stop and not by its deadline.
  EXPECT_EQ(steps->count(), 0u);
}

}  // namespace
}  // namespace corvanta::orchestrator_update
