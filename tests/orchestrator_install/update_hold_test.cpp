#include "orchestrator_update/update_hold.hpp"

#include <fstream>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator_install/published_fake.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::orchestrator_update {
namespace {

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class Holding : public ::testing::Test {
 protected:
  template <typename T>
  T drive(asio::awaitable<T> task) {
    auto done = asio::co_spawn(runtime.executor(), std::move(task), asio::use_future);
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.advance_to_next();
    return done.get();
  }
  std::string held(const std::string& script) {
    fake.emplace(dir, "", std::vector<std::string>{"FAKE_ORCH_HOLD=" + script,
                                                   "FAKE_ORCH_HOLD_DELETE_FILE=" + (dir / "deletes").string(),
                                                   "FAKE_ORCH_REQUEST_FILE=" + (dir / "requests").string()});
    auto outcome = drive(hold(std::string(orchestrator_base_url), clock, runtime.blocking_pool()));
    return outcome ? "held" : outcome.error().message();
  }
  std::string deletes() const {
    return std::filesystem::exists(dir / "deletes") ? testing::read_text(dir / "deletes") : "0\n";
  }
  std::chrono::seconds waited() const { return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start); }

  Runtime runtime{2, 4};
  testing::VirtualClock clock;
  Clock::steady::time_point start = clock.now();
  testing::TempDir dir;
  std::optional<testing::PublishedFake> fake;
  log::Capture logs;
};

TEST_F(Holding, ReadyAtOnceNeedsNoPoll) {
  EXPECT_EQ(held("ready"), "held");
  EXPECT_EQ(read_lines(dir / "requests"), (std::vector<std::string>{"POST /update/hold"}));
  EXPECT_TRUE(logs.contains("Waiting for the orchestrator to be idle before updating it"));
}

TEST_F(Holding, WaitingThenReadySucceedsAfterOnePoll) {
  EXPECT_EQ(held("waiting,ready"), "held");
  EXPECT_EQ(waited(), std::chrono::seconds(30));
  EXPECT_EQ(deletes(), "0\n");
}

TEST_F(Holding, AnEndedHoldIsWithdrawn) {
  EXPECT_EQ(held("none"), "update hold ended before the machine was held: no hold");
  EXPECT_EQ(deletes(), "1\n");
}

TEST_F(Holding, NoEndpointFailsWithoutWithdrawing) {
  EXPECT_EQ(held("404"), "update hold request failed: HTTP status 404 Not Found");
  EXPECT_EQ(deletes(), "0\n");
}

TEST_F(Holding, BusyForTwelveHoursIsGivenUp) {
  EXPECT_EQ(held("waiting"), "background work was still running after 43200s");
  EXPECT_EQ(waited(), std::chrono::seconds(43200));
  EXPECT_EQ(deletes(), "1\n");
}

TEST_F(Holding, AnUnknownStatusIsUnreadable) {
  EXPECT_TRUE(held("paused").starts_with("update hold request failed: parse: unknown variant `paused`"));
  EXPECT_EQ(deletes(), "0\n");
}

TEST_F(Holding, AnUnreadablePollIsWithdrawn) {
  EXPECT_TRUE(held("waiting,paused").starts_with("update hold request failed: parse: "));
  EXPECT_EQ(deletes(), "1\n");
}

TEST_F(Holding, ReleaseAfterTheSwitchWasTurnedOff) {
  fake.emplace(dir, "", std::vector<std::string>{"FAKE_ORCH_HOLD_DELETE_FILE=" + (dir / "deletes").string()});
  drive(release_hold(std::string(orchestrator_base_url), clock, runtime.blocking_pool()));
  EXPECT_EQ(deletes(), "1\n");
  EXPECT_TRUE(logs.contains("Background updates were switched off; not updating the orchestrator"));
}

}  // namespace
}  // namespace corvanta::orchestrator_update
