// The live background-update task against the update server over HTTPS and real stand-in
// orchestrators on the fixed port (each case in its own network namespace), behind a real
// supervisor, in virtual time: a staged update waits for the hold, is handed over, swapped in
// and confirmed; switching updates off while the hold waits withdraws it; the exit ends the task
// without another request; the feed step keeps the last accepted feed.
#include "orchestrator_update/background_task.hpp"

#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator/startup_install.hpp"
#include "orchestrator/supervisor.hpp"
#include "orchestrator/supervisor_live.hpp"
#include "orchestrator_install/install_fixture.hpp"
#include "orchestrator_update/background.hpp"
#include "orchestrator_update/feed.hpp"
#include "orchestrator_update/install_folders.hpp"
#include "orchestrator_update/update_hold.hpp"
#include "support/fake_supervisor_services.hpp"
#include "support/recording_app_handle.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;

std::vector<std::string> hold_requests(const fs::path& file) {
  std::vector<std::string> out;
  if (!fs::exists(file)) return out;
  std::istringstream in(read_text(file));
  for (std::string line; std::getline(in, line);)
    if (line.ends_with("/update/hold")) out.push_back(line);
  return out;
}

// The live steps, with the task ended right after a hand-over: virtual time moves to the next
// deadline whenever everything waits, and the task's next check, far off, would otherwise let
// it leap past the confirmation's deadline while the new version starts in real time.
class EndAfterHandOver final : public BackgroundSteps {
 public:
  EndAfterHandOver(std::shared_ptr<LiveBackgroundSteps> live, std::shared_ptr<Cancellation> stop)
      : live_(std::move(live)), stop_(std::move(stop)) {}
  bool switched_on() override { return live_->switched_on(); }
  asio::awaitable<std::optional<Feed>> feed() override { return live_->feed(); }
  std::optional<SemVer> choose(const Feed& feed) override { return live_->choose(feed); }
  asio::awaitable<Result<StagedVersion>> stage(const SemVer& version) override { return live_->stage(version); }
  asio::awaitable<Status> hold(std::function<bool()> abandoned) override { return live_->hold(std::move(abandoned)); }
  asio::awaitable<void> release_hold() override { return live_->release_hold(); }
  void hand_over(StagedVersion staged) override {
    live_->hand_over(std::move(staged));
    stop_->cancel();
  }

 private:
  std::shared_ptr<LiveBackgroundSteps> live_;
  std::shared_ptr<Cancellation> stop_;
};

class BackgroundUpdate : public testing::InstallFixture {
 protected:
  ~BackgroundUpdate() override {
    stop_background_updates(app);
    if (auto supervisor = app.try_state<orchestrator::SupervisorHandle>()) {
      auto stopped = std::async(std::launch::async, [&] { supervisor->stop_blocking(); });
      while (stopped.wait_for(1ms) != std::future_status::ready) clock.advance_to_next();
    }
  }

  // The app as setup leaves it in managed mode: the state and a real supervisor over the live
  // install road and the stand-in processes.
  void start_app() {
    app.manage(std::make_shared<ManagedUpdateSettings>(ManagedUpdateSettings{update_settings()}));
    app.manage(updates);
    app.manage(pending);
    auto processes = orchestrator::live_orchestrator_processes(app);
    orchestrator::SupervisorServices services{processes, orchestrator::live_health_check(app), fakes.settings,
                                              fakes.keys,
                                              orchestrator::live_startup_install(app, processes, fakes.keys, update_settings())};
    app.manage(std::make_shared<orchestrator::SupervisorHandle>(orchestrator::SupervisorHandle::start(app, {}, services)));
  }

  // The background task over the live steps, its first check at once and the next one far
  // beyond the case.
  void start_task() {
    auto task = std::make_shared<BackgroundUpdateTask>();
    ASSERT_TRUE(app.manage(task));
    auto live = std::make_shared<LiveBackgroundSteps>(app, update_settings(), base(), task->stop_signal(),
                                                      std::string(orchestrator_base_url));
    auto steps = std::make_shared<EndAfterHandOver>(std::move(live), task->stop_signal());
    std::function<bool()> running = [this] { return orchestrator_is_running(app); };
    runtime->spawn(run_background_updates(clock, steps, running, BackgroundTiming{0s, std::chrono::hours(24 * 365)}, task));
  }

  std::string logged() const {
    std::string out;
    for (const auto& r : logs.records()) out += fmt::format("[{}] {}\n", r.target, r.message);
    return out;
  }

  // Moves virtual time on until `done` holds (real time bounded).
  bool run_until(const std::function<bool()>& done, std::chrono::seconds longest = 60s) {
    for (auto end = std::chrono::steady_clock::now() + longest; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      if (!clock.advance_to_next()) std::this_thread::sleep_for(1ms);
    }
    return done();
  }

  std::shared_ptr<OrchestratorBackgroundUpdates> updates = std::make_shared<OrchestratorBackgroundUpdates>();
  std::shared_ptr<PendingUpdate> pending = std::make_shared<PendingUpdate>();
  const fs::path requests = dir.path() / "requests";
  const fs::path deletes = dir.path() / "deletes";
  const std::string ports = "FAKE_ORCH_PORTS=29207\n";
};

TEST_P(BackgroundUpdate, AStagedUpdateWaitsForTheHoldIsHandedOverSwappedInAndConfirmed) {
  publisher.publish("15.3.0", ports + "FAKE_ORCH_VERSION=15.3.0\nFAKE_ORCH_HOLD=waiting,ready\nFAKE_ORCH_REQUEST_FILE=" +
                                  requests.string() + "\nFAKE_ORCH_HOLD_DELETE_FILE=" + deletes.string() + "\n");
  publisher.publish("15.4.0", ports + "FAKE_ORCH_VERSION=15.4.0\nFAKE_ORCH_HEALTH=migrating,200\n");
  set_orchestrator_background_updates(*updates, true);
  start_app();
  ASSERT_TRUE(run_until([&] { return testing::reported_version() == "15.3.0" && orchestrator_is_running(app); }));
  EXPECT_EQ(record(), record_of("15.3.0", "baseline"));

  publisher.offer(4, {"15.4.0"});
  start_task();
  ASSERT_TRUE(run_until([&] { return record() == record_of("15.4.0", "feed") && orchestrator_is_running(app); }))
      << "record: " << record() << "\n" << logged();
  EXPECT_EQ(testing::reported_version(), "15.4.0");

  // Staged first, then held: the hand-over came only once the hold answered ready.
  EXPECT_THAT(hold_requests(requests), ::testing::ElementsAre("POST /update/hold", "GET /update/hold"));
  EXPECT_FALSE(fs::exists(deletes)) << "a hold that succeeded is never withdrawn";
  auto messages = logs.messages(background_log_target);
  auto at = [&](std::string_view line) { return std::find(messages.begin(), messages.end(), line) - messages.begin(); };
  EXPECT_LT(at("Staged orchestrator 15.4.0 in the background"), at("Restarting the orchestrator to update it to 15.4.0"));
  EXPECT_LT(at("Restarting the orchestrator to update it to 15.4.0"),
            at("Handed orchestrator 15.4.0 to the supervisor to install"));
  EXPECT_LT(at("Handed orchestrator 15.4.0 to the supervisor to install"), static_cast<long>(messages.size()));

  EXPECT_TRUE(logs.contains("Orchestrator update: reusing 2 files")) << "the unchanged executable and library";
  EXPECT_TRUE(logs.contains("Swapped in orchestrator 15.4.0"));
  EXPECT_TRUE(pending->empty()) << "the supervisor took the staged install";
  EXPECT_FALSE(fs::exists(base() / previous_install_name)) << "the previous install is pruned";
  EXPECT_FALSE(fs::exists(base() / "orchestrator_unconfirmed.json"));
  EXPECT_EQ(FeedState::read(base()).sequence, 4u);
}

TEST_P(BackgroundUpdate, SwitchingUpdatesOffWhileTheHoldWaitsWithdrawsItWithinFiveSeconds) {
  publisher.publish("15.3.0", ports + "FAKE_ORCH_VERSION=15.3.0\nFAKE_ORCH_HOLD=waiting\nFAKE_ORCH_REQUEST_FILE=" +
                                  requests.string() + "\nFAKE_ORCH_HOLD_DELETE_FILE=" + deletes.string() + "\n");
  publisher.publish("15.4.0", ports + "FAKE_ORCH_VERSION=15.4.0\n");
  publisher.offer(1, {"15.4.0"});
  set_orchestrator_background_updates(*updates, true);
  start_app();
  ASSERT_TRUE(run_until([&] { return testing::reported_version() == "15.3.0" && orchestrator_is_running(app); }));
  start_task();
  ASSERT_TRUE(run_until([&] { return !hold_requests(requests).empty(); })) << "the hold was never asked for";
  // Into the wait: the poll after 30 s is not due yet.
  clock.advance(12s);

  set_orchestrator_background_updates(*updates, false);
  const auto off = clock.now();
  // One virtual second at a time, each given a moment of real time to take effect.
  const std::string released = "Background updates were switched off; not updating the orchestrator";
  while (!logs.wait_for(released, 200ms) && clock.now() - off < 30s) clock.advance(1s);
  EXPECT_LE(clock.now() - off, 5s);
  ASSERT_TRUE(run_until([&] { return fs::exists(deletes); }));
  EXPECT_EQ(read_text(deletes), "1\n");
  EXPECT_TRUE(logs.wait_for("Orchestrator background updates are off", 5s));
  EXPECT_TRUE(pending->empty()) << "nothing handed over";
  EXPECT_EQ(record(), record_of("15.3.0", "baseline"));
  EXPECT_EQ(testing::reported_version(), "15.3.0");
}

// At exit the task ends within one watch interval of the hold and sends nothing more: no
// DELETE (the orchestrator is about to be stopped) and no further poll.
TEST_P(BackgroundUpdate, TheExitWhileTheHoldWaitsEndsTheTaskWithoutAnotherRequest) {
  publisher.publish("15.3.0", ports + "FAKE_ORCH_VERSION=15.3.0\nFAKE_ORCH_HOLD=waiting\nFAKE_ORCH_REQUEST_FILE=" +
                                  requests.string() + "\nFAKE_ORCH_HOLD_DELETE_FILE=" + deletes.string() + "\n");
  publisher.publish("15.4.0", ports + "FAKE_ORCH_VERSION=15.4.0\n");
  publisher.offer(1, {"15.4.0"});
  set_orchestrator_background_updates(*updates, true);
  start_app();
  ASSERT_TRUE(run_until([&] { return testing::reported_version() == "15.3.0" && orchestrator_is_running(app); }));
  start_task();
  ASSERT_TRUE(run_until([&] { return !hold_requests(requests).empty(); })) << "the hold was never asked for";

  auto task = app.try_state<BackgroundUpdateTask>();
  ASSERT_TRUE(task);
  const auto exit = clock.now();
  auto stopped = std::async(std::launch::async, [&] { return task->stop(20s); });
  while (stopped.wait_for(200ms) != std::future_status::ready) clock.advance(1s);
  EXPECT_TRUE(stopped.get());
  EXPECT_LE(clock.now() - exit, 5s);
  const auto asked = hold_requests(requests);
  clock.advance(120s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(hold_requests(requests), asked) << "no poll after the exit";
  EXPECT_FALSE(fs::exists(deletes)) << "no release after the exit";
  EXPECT_TRUE(pending->empty());
  EXPECT_FALSE(logs.contains("Background updates were switched off; not updating the orchestrator"));
}

// The feed step remembers the last accepted feed: a 304 to its entity tag keeps it without the
// signature, and a failed fetch still answers it, so an update can be staged from it.
TEST_P(BackgroundUpdate, TheFeedStepKeepsTheLastAcceptedFeedThroughANotModifiedAndAFailure) {
  publisher.offer(3, {"15.4.0"});
  const auto path = "/" + feed_path(os(), FeedChannel::production());
  LiveBackgroundSteps steps(app, update_settings(), base(), std::make_shared<Cancellation>(),
                            std::string(orchestrator_base_url));
  auto fetch = [&] {
    auto done = asio::co_spawn(runtime->executor(), steps.feed(), asio::use_future);
    while (done.wait_for(1ms) != std::future_status::ready) clock.advance_to_next();
    return done.get();
  };

  auto first = fetch();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sequence, 3u);
  EXPECT_EQ(FeedState::read(base()).sequence, 3u) << "the sequence is recorded";
  EXPECT_FALSE(server.requests_for(path).back().header("If-None-Match")) << "nothing held yet";

  auto second = fetch();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sequence, 3u);
  EXPECT_EQ(server.requests_for(path).back().header("If-None-Match"), server.etag(path));
  EXPECT_EQ(server.count(path + ".minisig"), 1u) << "a 304 needs no signature";

  server.remove(path);
  auto third = fetch();
  ASSERT_TRUE(third) << "a failed fetch falls back to the held feed";
  EXPECT_EQ(third->sequence, 3u);
  ASSERT_EQ(third->releases.size(), 1u);
  EXPECT_EQ(third->releases[0].version, "15.4.0");
  EXPECT_TRUE(logs.contains("Could not check the orchestrator update feed: orchestrator feed unavailable: "));
}

INSTANTIATE_TEST_SUITE_P(PerFileRoads, BackgroundUpdate, ::testing::Values(TargetOs::Windows, TargetOs::Linux),
                         [](const auto& info) { return std::string(target_os_name(info.param)); });

}  // namespace
}  // namespace corvanta::orchestrator_update
