// The background-update task of a build that follows the release feed: after a first sleep it
// checks once a period, while the orchestrator runs, whether the feed offers a newer version;
// it stages that version beside the running install, waits for the orchestrator's hold and
// hands the staged install to the supervisor, which restarts the orchestrator on it. The live
// steps of one check work over the real feed, staging, hold and pending-update slot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include <asio/awaitable.hpp>

#include "base/app_handle.hpp"
#include "orchestrator_update/background_check.hpp"
#include "orchestrator_update/cancellation.hpp"
#include "orchestrator_update/install_target.hpp"
#include "orchestrator_update/update_settings.hpp"

namespace corvanta::orchestrator_update {

class UpdateClient;

struct BackgroundTiming {
  std::chrono::seconds first_check{600};
  std::chrono::seconds period{3600};
};

// Managed state while the task exists: how the exit ends it.
class BackgroundUpdateTask {
 public:
  BackgroundUpdateTask() : stop_(std::make_shared<Cancellation>()) {}

  const std::shared_ptr<Cancellation>& stop_signal() const { return stop_; }

  // Ends the task: its sleeps end at once, a hold it waits for is abandoned (and not
  // released: the orchestrator is about to stop), its downloads end, and it sends nothing
  // more. Waits (real time, at most `longest_wait`) until the task has ended; answers whether
  // it has. Any thread but the runtime's.
  bool stop(std::chrono::milliseconds longest_wait = std::chrono::seconds(30));

  // Called by the task as it ends (its frame going away counts).
  void ended();
  bool has_ended() const;

 private:
  std::shared_ptr<Cancellation> stop_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

// True when the supervisor's current state is `running`.
bool orchestrator_is_running(const AppHandle& app);

// The task: the first sleep, then for ever a check (or, while the orchestrator is not running,
// a line saying so) followed by the period. Every wait ends when `task`'s stop is raised, and
// the task then ends (a check it broke off ends as switched off).
asio::awaitable<void> run_background_updates(Clock& clock, std::shared_ptr<BackgroundSteps> steps,
                                             std::function<bool()> orchestrator_running, BackgroundTiming timing,
                                             std::shared_ptr<BackgroundUpdateTask> task);

// The steps the application uses: the feed and manifests from the download server, staging
// beside the install in the base folder, the hold on the orchestrator's local interface, and
// the hand-over through PendingUpdate and a restart with the reason `update`.
class LiveBackgroundSteps final : public BackgroundSteps {
 public:
  LiveBackgroundSteps(AppHandle& app, UpdateSettings settings, std::filesystem::path base_dir,
                      std::shared_ptr<Cancellation> stop, std::string hold_base_url);

  bool switched_on() override;
  asio::awaitable<std::optional<Feed>> feed() override;
  std::optional<SemVer> choose(const Feed& feed) override;
  asio::awaitable<Result<StagedVersion>> stage(const SemVer& version) override;
  asio::awaitable<Status> hold(std::function<bool()> abandoned) override;
  asio::awaitable<void> release_hold() override;
  void hand_over(StagedVersion staged) override;

  // A client for the download server with the application's proxy settings.
  std::shared_ptr<const UpdateClient> download_client() const;

 private:
  bool stopped() const { return stop_->cancelled(); }

  AppHandle& app_;
  UpdateSettings settings_;
  StartupContext context_;  // the build, server and base folder the addresses are made from
  std::shared_ptr<Cancellation> stop_;
  std::string hold_base_url_;
  HeldFeed held_;
};

}  // namespace corvanta::orchestrator_update
