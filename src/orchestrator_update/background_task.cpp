/*
 * Runs the update loop as one coroutine and supplies the live steps that `check_and_update`
 * drives. The loop sleeps, asks whether the orchestrator runs, makes one check and sleeps again,
 * until the shared `Cancellation` is raised. The live steps look at that same flag, so a stop
 * reaches a check already under way. `held_` carries the last accepted feed and its entity tag
 * from one check to the next. Another thread learns of the end through a flag and condition
 * variable that are set as the coroutine's frame is destroyed.
 */
#include "orchestrator_update/background_task.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator/proxy.hpp"
#include "orchestrator/supervisor.hpp"
#include "orchestrator_update/background.hpp"
#include "orchestrator_update/install_folders.hpp"
#include "orchestrator_update/installer_config.hpp"
#include "orchestrator_update/manifest.hpp"
#include "orchestrator_update/sdk_version.hpp"
#include "orchestrator_update/startup.hpp"
#include "orchestrator_update/update_client.hpp"
#include "orchestrator_update/update_hold.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view T = background_log_target;

// Tells the task's owner that the task is gone, however its frame ends.
struct EndedOnExit {
  // Shared ownership keeps the mutex and condition variable alive until the destructor has used
  // them, even if the owner has let go of the task.
  std::shared_ptr<BackgroundUpdateTask> task;
  ~EndedOnExit() { task->ended(); }
};

}  // namespace

// The wait blocks the calling thread, while the task needs a runtime thread to resume on and reach
// its end; that is why a runtime thread must not call this. The predicate is tested before the
// first wait, so a task that ended earlier answers true at once, and a spurious wake-up is
// ignored.
bool BackgroundUpdateTask::stop(std::chrono::milliseconds longest_wait) {
  stop_->cancel();
  std::unique_lock g(mutex_);
  return cv_.wait_for(g, longest_wait, [this] { return ended_; });
}

void BackgroundUpdateTask::ended() {
  {
    std::lock_guard g(mutex_);
    ended_ = true;
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  cv_.notify_all();
}

bool BackgroundUpdateTask::has_ended() const {
  std::lock_guard g(mutex_);
  return ended_;
}

// With no supervisor registered the answer is false, and the loop then skips its check.
bool orchestrator_is_running(const AppHandle& app) {
  auto supervisor = app.try_state<orchestrator::SupervisorHandle>();
  return supervisor && supervisor->snapshot().state.is<orchestrator::SupervisorState::Running>();
}

asio::awaitable<void> run_background_updates(Clock& clock, std::shared_ptr<BackgroundSteps> steps,
                                             std::function<bool()> orchestrator_running, BackgroundTiming timing,
                                             std::shared_ptr<BackgroundUpdateTask> task) {
  // The first local is destroyed last, and it covers a normal return, an exception and the
  // destruction of a suspended frame alike.
  EndedOnExit ended{task};
  auto stop = task->stop_signal();
  co_await stop->sleep_for(clock, timing.first_check);
  // A stop during the first sleep ends the task without a check. The period counts from the end of
  // a check, not its start: with the default timing, a first check at 600 s that takes 120 s is
  // followed by the next at 600 + 120 + 3600 = 4320 s.
  while (!stop->cancelled()) {
    if (!orchestrator_running()) {
      log::info(T, "Not checking for an orchestrator update while the orchestrator is not running");
    } else {
      auto outcome = co_await check_and_update(*steps);
      outcome.log();
    }
    co_await stop->sleep_for(clock, timing.period);
  }
}

// `app` is kept by reference and as a pointer in the context, so it must outlive the steps. The
// body reads `settings_`, since the parameter has been moved from by then.
LiveBackgroundSteps::LiveBackgroundSteps(AppHandle& app, UpdateSettings settings, fs::path base_dir,
                                         std::shared_ptr<Cancellation> stop, std::string hold_base_url)
    : app_(app), settings_(std::move(settings)), stop_(std::move(stop)), hold_base_url_(std::move(hold_base_url)) {
  context_.app = &app_;
  context_.build = OrchestratorBuildInfo::create(settings_.os);
  context_.os = settings_.os;
  context_.baseline = std::string(sdk_version);
  context_.server = settings_.server;
  context_.trusted_keys = settings_.trusted_keys;
  context_.base_dir = std::move(base_dir);
}

// A stop counts as switched off, and so does a missing switch state.
bool LiveBackgroundSteps::switched_on() {
  if (stopped()) return false;
  auto updates = app_.try_state<OrchestratorBackgroundUpdates>();
  return updates && updates->enabled();
}

// Built anew for each feed or stage step, so a changed proxy setting takes effect with the next
// one, without a restart of the task.
std::shared_ptr<const UpdateClient> LiveBackgroundSteps::download_client() const {
  std::optional<http::Proxy> proxy;
  if (auto state = app_.try_state<orchestrator::ManagedProxyConfig>()) proxy = orchestrator::to_http_client_proxy(state->get());
  return download_server_client(app_.clock(), std::move(proxy), settings_.ca_file);
}

asio::awaitable<std::optional<Feed>> LiveBackgroundSteps::feed() {
  if (stopped()) co_return std::nullopt;
  auto client = download_client();
  auto url = settings_.server.url(feed_path(settings_.os, orchestrator_feed_channel(app_)));
  auto state = FeedState::read(context_.base_dir);
  std::optional<std::string> etag;
  // The tag goes out only beside a held feed: a "not modified" answer carries no body, and without
  // the held copy there would be nothing to return.
  if (held_.feed && held_.etag) etag = held_.etag;
  auto fetching = fetch_feed(*client, std::move(url), settings_.trusted_keys, state.sequence, std::move(etag));
  auto fetched = co_await std::move(fetching);
  // A failed fetch is logged and the check goes on with the held feed; the result is empty only if
  // no feed was accepted since these steps were created.
  if (!fetched) {
    log::warn(T, "Could not check the orchestrator update feed: {}", fetched.error().display());
  } else if (auto* got = std::get_if<Fetched>(&*fetched)) {
    // A sequence that cannot be written is logged and the feed used all the same. This must come
    // before the feed is moved into `held_`.
    if (auto recorded = FeedState::record_sequence(context_.base_dir, got->feed.sequence); !recorded)
      log::warn(T, "Could not record the orchestrator feed sequence: {}", recorded.error().message());
    held_.feed = std::move(got->feed);
    held_.etag = std::move(got->etag);
  }
  co_return held_.feed;
}

// The install record and the failed versions are read again at each call, so a version marked as
// failed since the last check is taken into account. A baseline or app version that does not parse
// means no update.
std::optional<SemVer> LiveBackgroundSteps::choose(const Feed& feed) {
  auto installed = read_installed(context_.installed_record(), context_.executable());
  auto baseline = SemVer::parse(context_.baseline);
  auto app_version = SemVer::parse(settings_.app_version);
  if (!baseline || !app_version) return std::nullopt;
  auto state = FeedState::read(context_.base_dir);
  return version_to_update_to(&feed, *app_version, context_.build.arch, *baseline, state.failed_versions, installed);
}

// `version` is a reference that is read again after the awaits, so the caller must keep it alive
// until the step has finished.
asio::awaitable<Result<StagedVersion>> LiveBackgroundSteps::stage(const SemVer& version) {
  if (stopped()) co_return fail(std::string(cancelled_text));
  auto client = download_client();
  const auto text = version.to_string();
  auto fetching = fetch_manifest(*client, context_.manifest_url(text), settings_.trusted_keys, text,
                                 context_.build.arch, context_.os);
  auto manifest = co_await std::move(fetching);
  if (!manifest) co_return fail(manifest.error().message());
  // Looked at again because the stop may have come during the manifest fetch, and staging is about
  // to begin.
  if (stopped()) co_return fail(std::string(cancelled_text));

  InstallContext install;
  install.objects_url = context_.objects_url();
  install.base_dir = context_.base_dir;
  // Set only when the folder is there; an error while looking counts as absent.
  if (std::error_code ec; fs::is_directory(context_.install_dir(), ec)) install.current_install = context_.install_dir();
  install.client = client;
  install.os = context_.os;
  install.blocking = &app_.runtime().blocking_pool();
  install.cancel = stop_;
  // Background staging reports no progress: the page hears nothing of it.
  std::string suffix(background_suffix);
  auto staging = stage_into(std::move(*manifest), std::move(install), std::move(suffix));
  auto staged = co_await std::move(staging);
  if (!staged) co_return fail(staged.error().message());
  log::info(T, "Staged orchestrator {} in the background", text);
  co_return StagedVersion{version, std::move(*staged)};
}

asio::awaitable<Status> LiveBackgroundSteps::hold(std::function<bool()> abandoned) {
  // Stopping abandons the hold as switching off does.
  auto stop = stop_;
  // Owns its own reference to the stop flag, so it does not depend on `this`. An empty `abandoned`
  // is tested first, because calling an empty `std::function` throws.
  std::function<bool()> given_up = [stop, abandoned = std::move(abandoned)] {
    return stop->cancelled() || (abandoned && abandoned());
  };
  auto holding = orchestrator_update::hold(hold_base_url_, app_.clock(), app_.runtime().blocking_pool(),
                                           std::move(given_up));
  co_return co_await std::move(holding);
}

asio::awaitable<void> LiveBackgroundSteps::release_hold() {
  // Nothing is sent once the app exits: the orchestrator is being stopped anyway.
  if (stopped()) co_return;
  auto releasing = orchestrator_update::release_hold(hold_base_url_, app_.clock(), app_.runtime().blocking_pool());
  co_await std::move(releasing);
}

void LiveBackgroundSteps::hand_over(StagedVersion staged) {
  if (stopped()) return;
  const auto text = staged.version.to_string();
  log::info(T, "Restarting the orchestrator to update it to {}", text);
  // Both are looked up before anything is stored, so a missing supervisor does not leave an
  // install in the slot with no restart asked for.
  auto pending = app_.try_state<PendingUpdate>();
  auto supervisor = app_.try_state<orchestrator::SupervisorHandle>();
  if (!pending || !supervisor) {
    log::error(T, "Could not hand orchestrator {} to the supervisor: {}", text,
               !pending ? "no pending-update slot is registered" : "no supervisor is registered");
    return;
  }
  // The slot is filled before the restart is requested; in the other order the supervisor could
  // act on the request and find the slot empty.
  pending->put(text, std::move(staged.install));
  supervisor->request_restart(orchestrator::RestartReason::Update);
}

}  // namespace corvanta::orchestrator_update
