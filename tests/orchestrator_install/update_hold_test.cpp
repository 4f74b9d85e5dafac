/*
 * Runs the update hold and its release against a fake orchestrator that plays a scripted list of
 * hold statuses and records its requests and DELETE count in files under the test folder. The
 * helper held() drives one hold to its end and flattens the outcome to text, so a test can compare
 * success and failure alike. Waits run on the virtual clock, so twelve hours of polling cost no
 * real time. A fake has to be set up before a hold or release is driven.
 */
#include "orchestrator_update/update_hold.hpp"

#include <atomic>
#include <fstream>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator_install/published_fake.hpp"
#include "orchestrator_update/update_driver.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::orchestrator_update {
namespace {

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class Holding : public testing::UpdateDriver {
 protected:
  // Entries of the script are separated by commas and answered in turn: "waiting,ready" answers
  // the first request with waiting and the first poll with ready.
  std::string held(const std::string& script) {
    fake.emplace(dir, "", std::vector<std::string>{"FAKE_ORCH_HOLD=" + script,
                                                   "FAKE_ORCH_HOLD_DELETE_FILE=" + (dir.path() / "deletes").string(),
                                                   "FAKE_ORCH_REQUEST_FILE=" + (dir.path() / "requests").string()});
    auto outcome = drive(hold(std::string(orchestrator_base_url), clock, runtime.blocking_pool()));
    return outcome ? "held" : outcome.error().message();
  }
  // A missing file counts as zero, so a test in which no DELETE arrived reads the same "0\n" as a
  // recorded zero.
  std::string deletes() const {
    return std::filesystem::exists(dir.path() / "deletes") ? testing::read_text(dir.path() / "deletes") : "0\n";
  }
  std::chrono::seconds waited() const { return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start); }

  // Taken when the fixture is built, before a hold starts, so waited() covers the whole virtual
  // wait.
  Clock::steady::time_point start = clock.now();
  std::optional<testing::PublishedFake> fake;
};

TEST_F(Holding, ReadyAtOnceNeedsNoPoll) {
  EXPECT_EQ(held("ready"), "held");
  EXPECT_EQ(read_lines(dir.path() / "requests"), (std::vector<std::string>{"POST /update/hold"}));
  EXPECT_TRUE(logs.contains("Waiting for the orchestrator to be idle before updating it"));
}

TEST_F(Holding, WaitingThenReadySucceedsAfterOnePoll) {
  EXPECT_EQ(held("waiting,ready"), "held");
  EXPECT_EQ(waited(), std::chrono::seconds(30));
  EXPECT_EQ(deletes(), "0\n");
}

// The hold request itself was accepted, so the failure is followed by one DELETE.
TEST_F(Holding, AnEndedHoldIsWithdrawn) {
  EXPECT_EQ(held("none"), "update hold ended before the machine was held: no hold");
  EXPECT_EQ(deletes(), "1\n");
}

TEST_F(Holding, NoEndpointFailsWithoutWithdrawing) {
  EXPECT_EQ(held("404"), "update hold request failed: HTTP status 404 Not Found");
  EXPECT_EQ(deletes(), "0\n");
}

// The one-entry script goes on answering waiting until the limit of 43200 s, which is 12 * 3600.
TEST_F(Holding, BusyForTwelveHoursIsGivenUp) {
  EXPECT_EQ(held("waiting"), "background work was still running after 43200s");
  EXPECT_EQ(waited(), std::chrono::seconds(43200));
  EXPECT_EQ(deletes(), "1\n");
}

// The very first answer is unreadable, so no hold is known to exist and no DELETE is sent.
TEST_F(Holding, AnUnknownStatusIsUnreadable) {
  EXPECT_TRUE(held("paused").starts_with("update hold request failed: parse: unknown variant `paused`"));
  EXPECT_EQ(deletes(), "0\n");
}

// Here the first answer was readable and only the poll failed, so the hold has to be withdrawn.
TEST_F(Holding, AnUnreadablePollIsWithdrawn) {
  EXPECT_TRUE(held("waiting,paused").starts_with("update hold request failed: parse: "));
  EXPECT_EQ(deletes(), "1\n");
}

TEST_F(Holding, ReleaseAfterTheSwitchWasTurnedOff) {
  fake.emplace(dir, "", std::vector<std::string>{"FAKE_ORCH_HOLD_DELETE_FILE=" + (dir.path() / "deletes").string()});
  drive(release_hold(std::string(orchestrator_base_url), clock, runtime.blocking_pool()));
  EXPECT_EQ(deletes(), "1\n");
  EXPECT_TRUE(logs.contains("Background updates were switched off; not updating the orchestrator"));
}

// Turning background updates off while the hold waits ends the wait within 5 s; the caller
// then withdraws the hold once.
TEST_F(Holding, AnAbandonedWaitEndsWithinFiveSecondsAndWithdrawsNothingItself) {
  fake.emplace(dir, "", std::vector<std::string>{"FAKE_ORCH_HOLD=waiting",
                                                 "FAKE_ORCH_HOLD_DELETE_FILE=" + (dir.path() / "deletes").string()});
  std::atomic<bool> off{false};
  auto abandoned = [&off] { return off.load(); };
  auto waiting = asio::co_spawn(runtime.executor(), hold(std::string(orchestrator_base_url), clock, runtime.blocking_pool(), abandoned),
                                asio::use_future);
  // The coroutine runs on a runtime thread. Advancing before it sleeps would move the time its
  // deadline is counted from.
  ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(10)));
  // At 12 s the wait is between the start and the first poll at 30 s, so ending by 17 s cannot
  // depend on a poll.
  clock.advance(std::chrono::seconds(12));  // 12 s into the wait ...
  ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(10)));
  off = true;  // ... the switch goes off
  // The loop gives the coroutine a real millisecond to finish before each step, so virtual time
  // moves only while the wait is still open.
  const auto switched_off = clock.now();
  while (waiting.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.advance_to_next();
  auto outcome = waiting.get();
  ASSERT_FALSE(outcome);
  EXPECT_LE(clock.now() - switched_off, std::chrono::seconds(5));
  EXPECT_EQ(deletes(), "0\n");
  drive(release_hold(std::string(orchestrator_base_url), clock, runtime.blocking_pool()));
  EXPECT_EQ(deletes(), "1\n");
}

}  // namespace
}  // namespace corvanta::orchestrator_update
