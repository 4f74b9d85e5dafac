/*
 * Installs the orchestrator when a target is planned, launches it and hands back the child, going
 * back to the previous install when a feed version does not start or confirm. Both roads of
 * LiveStartupInstall build a context and a Sequence and pass them, with a set of steps, to
 * install_and_launch. The steps choose a target and put it in place; the sequence keeps the order
 * of marker, record, confirmation and rollback. One cancellation object is shared with each
 * context, so shutting_down ends a sequence at its next check. The marker in the base folder
 * carries an unfinished confirmation over to the next sequence, which undoes that install before
 * it plans.
 */
#include "orchestrator/startup_install.hpp"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/app_handle.hpp"
#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator/proxy.hpp"
#include "orchestrator_update/background.hpp"
#include "orchestrator_update/cancellation.hpp"
#include "orchestrator_update/confirmation.hpp"
#include "orchestrator_update/install_folders.hpp"
#include "orchestrator_update/installer_config.hpp"
#include "orchestrator_update/launch_progress.hpp"
#include "orchestrator_update/sdk_version.hpp"
#include "orchestrator_update/startup.hpp"
#include "orchestrator_update/update_client.hpp"

namespace corvanta::orchestrator {
namespace {

namespace fs = std::filesystem;
namespace ou = orchestrator_update;
using namespace std::chrono_literals;
constexpr std::string_view T = ou::startup_log_target;

// The four steps through which the install sequence acts.
class StartupSteps {
 public:
  virtual ~StartupSteps() = default;
  // No value means there is nothing to install, and the sequence launches what is in place. The
  // argument is false on the second pass, after a feed version failed with no previous install to
  // go back to.
  virtual std::optional<ou::InstallTarget> plan(bool first_attempt) = 0;
  // An error ends the sequence without a launch, false leaves the installed version to be
  // launched, and true means the target is in place.
  virtual asio::awaitable<Result<bool>> install(const ou::InstallTarget& target) = 0;
  virtual void report_installed(const ou::InstallTarget& target) = 0;
};

// What one install sequence shares besides its steps.
struct Sequence {
  // The steps hold a reference to this context, so the Sequence must outlive them and must not be
  // moved once they exist.
  ou::StartupContext context;
  SettingsMap settings;
  // This and the keys are borrowed from the shared pointers of LiveStartupInstall, which must stay
  // alive until the sequence ends.
  OrchestratorProcesses& processes;
  KeyPreparation& keys;
  std::string health_url = std::string(ou::orchestrator_health_url);
};

// A context without a cancellation object counts as not exiting.
bool exiting(const Sequence& s) { return s.context.cancel && s.context.cancel->cancelled(); }

// Waits for the key preparation on the same path that it then spawns. A failed spawn is logged
// here and also returned, so the caller decides whether to roll back.
asio::awaitable<ChildResult> spawn_installed(Sequence& s) {
  const auto exe = s.context.executable();
  log::info(T, "Going to start orchestrator @ {}", exe.string());
  co_await s.keys.prepare(exe);
  auto spawned = s.processes.spawn(exe, s.settings);
  if (!spawned) log::error(T, "Could not start the orchestrator: {}", spawned.error().message());
  co_return spawned;
}

// Takes ownership, so the handle lives until the stop has finished. The stop's result is dropped
// because the callers roll back or give up either way.
asio::awaitable<void> stop(std::unique_ptr<SupervisedChild> child) {
  auto stopping = child->stop_async();
  (void)co_await std::move(stopping);
}

// Within the loop, break means "launch what is installed now" through the last line, while
// co_return hands over a confirmed child or an error.
asio::awaitable<ChildResult> install_and_launch(Sequence& s, StartupSteps& steps) {
  const auto& base = s.context.base_dir;
  Clock& clock = s.context.app->clock();
  // Comes before the first plan because the ordinary plan reads the installed record, which must
  // describe the restored install by then. When the undo fails, nothing is launched.
  auto undone = ou::undo_unconfirmed_install(base, clock, s.context.file_ops);
  if (!undone)
    co_return failf("Could not put the previous orchestrator install back after an unconfirmed update: {}",
                    undone.error().message());
  if (*undone) {
    // The restored install's record is the one to launch by.
    log::warn(T, "Orchestrator {} was never confirmed (the app stopped while checking it); put the previous install back",
              (*undone)->to_string());
  }

  // A second pass happens only when a feed version did not start or confirm and no previous
  // install exists; the other outcomes leave the loop or the function.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto target = steps.plan(attempt == 1);
    if (!target) break;
    std::optional<SemVer> confirm_as;
    // Only a feed target whose version parses must confirm. A target from another source, or one
    // with an unreadable version, is recorded as soon as it is installed.
    if (target->source == ou::Source::Feed) {
      if (auto v = SemVer::parse(target->version)) confirm_as = *v;
    }
    if (confirm_as) {
      // Written before the install touches anything, so a program that ends anywhere between here
      // and the confirmation leaves the marker behind. A failed write is only logged and the
      // install goes on.
      if (auto marked = ou::mark_unconfirmed(base, *confirm_as); !marked)
        log::warn(T, "Could not mark orchestrator {} as unconfirmed: {}", target->version, marked.error().message());
    }
    // The install road forgets the record while it replaces the folder; a rollback writes the
    // restored install's record back.
    auto record_before = fs_util::read_file(s.context.installed_record());
    auto installed = co_await steps.install(*target);
    // Checked before the result, so a cancelled install ends with the exit text instead of its own
    // error, and a finished one is not launched during shutdown.
    if (exiting(s)) {
      // The marker, when there is one, stays: the next start puts the previous install back.
      co_return fail(std::string(install_cancelled_text));
    }
    if (!installed) {
      // Without this the next start would take the install in place for an unconfirmed one and try
      // to undo it.
      ou::clear_unconfirmed(base);
      co_return std::unexpected(installed.error());
    }
    if (!*installed) {
      ou::clear_unconfirmed(base);
      break;
    }
    steps.report_installed(*target);
    if (!confirm_as) {
      // A target that needs no confirmation gets its record at once; a feed version gets it only
      // after it has confirmed.
      ou::record_installed(s.context, *target);
      break;
    }

    auto spawned = co_await spawn_installed(s);
    // A version that could not even be spawned is not put on the failed list, unlike one that ran
    // without confirming, so a later start may choose it again.
    if (!spawned) {
      log::error(T, "Orchestrator {} could not be started ({}); going back to the previous install and trying it again next time",
                 target->version, spawned.error().message());
    } else {
      // Borrowed for the exit check; it stays valid because the owner in spawned is not moved
      // before the confirmation has ended.
      SupervisedChild* child = spawned->get();
      ou::ExitCheck exited = [child]() -> Result<bool> {
        auto status = child->try_wait();
        if (!status) return std::unexpected(status.error());
        return status->has_value();
      };
      auto confirming = ou::confirm_new_version(std::move(exited), *confirm_as, clock, *s.context.blocking,
                                                s.context.cancel, s.health_url);
      auto confirmation = co_await std::move(confirming);
      // Comes before the verdict is read: a confirmation cut short by the shutdown must not mark
      // the version as failed. The child is stopped and the marker stays.
      if (exiting(s)) {
        co_await stop(std::move(*spawned));
        co_return fail(std::string(install_cancelled_text));
      }
      // The child that confirmed is handed over as it runs, with no second spawn.
      if (std::holds_alternative<ou::Confirmed>(confirmation)) {
        ou::clear_unconfirmed(base);
        ou::record_installed(s.context, *target);
        co_return std::move(*spawned);
      }
      // The process must be down before the rollback replaces the install it was started from.
      co_await stop(std::move(*spawned));
      log::error(T, "Orchestrator {} did not confirm ({}); going back to the previous install", target->version,
                 ou::debug_string(confirmation));
      // Stored on disk, where the ordinary plan reads the failed versions again on each pass, so
      // the second attempt already takes this one into account.
      if (auto recorded = ou::FeedState::record_failed_version(base, *confirm_as); !recorded)
        log::error(T, "Could not record orchestrator {} as failed: {}", target->version, recorded.error().message());
    }

    // Rolling back.
    if (ou::has_previous_install(base)) {
      // When the restore fails, the marker is still there, so the next sequence tries to undo the
      // install again.
      if (auto restored = ou::restore_previous(base, clock, s.context.file_ops); !restored)
        co_return failf("Could not go back to the previous orchestrator install after {} did not confirm: {}",
                        target->version, restored.error().message());
      ou::clear_unconfirmed(base);
      // Holds the record as it was before the install, or nothing when it could not be read; in
      // that case no record is written back.
      if (record_before) {
        if (auto written = fs_util::write_atomic(s.context.installed_record(), *record_before); !written)
          log::warn(T, "Could not store downloaded orchestrator binary metadata: {}", written.error().message());
      }
      break;
    }
    ou::clear_unconfirmed(base);
    log::warn(T, "No previous orchestrator install to go back to; choosing again without {}", target->version);
  }
  // Launches without confirmation: nothing was planned, the steps declined, the target needed
  // none, or the previous install is back.
  co_return co_await spawn_installed(s);
}

class OrdinarySteps final : public StartupSteps {
 public:
  OrdinarySteps(const ou::StartupContext& context, std::string app_version, std::optional<ou::Feed> feed)
      : context_(context), app_version_(std::move(app_version)), feed_(std::move(feed)) {}

  // Chooses anew from the state on disk each time it is called. A version text that does not parse
  // falls back to a default SemVer instead of failing the start.
  std::optional<ou::InstallTarget> plan(bool first_attempt) override {
    auto baseline = SemVer::parse(context_.baseline).value_or(SemVer{});
    auto app_version = SemVer::parse(app_version_).value_or(SemVer{});
    auto installed = ou::read_installed(context_.installed_record(), context_.executable());
    auto state = ou::FeedState::read(context_.base_dir);
    // The feed is offered on the first pass only. On the second the pointer is null, so the choice
    // has to be made without it.
    auto planned = ou::startup_plan(app_version, context_.build.arch, baseline, state.failed_versions, installed,
                                    first_attempt && feed_ ? &*feed_ : nullptr);
    if (!planned) {
      log::info(T, "Launching the installed orchestrator {}",
                installed ? fmt::format("Some({:?})", installed->version.to_string()) : std::string("None"));
      return std::nullopt;
    }
    return ou::InstallTarget{planned->version.to_string(), planned->source, planned->required};
  }

  asio::awaitable<Result<bool>> install(const ou::InstallTarget& target) override {
    co_return co_await ou::install_target(context_, target);
  }

  void report_installed(const ou::InstallTarget& target) override {
    log::info(T, "Installed orchestrator {} to {}", target.version, context_.install_dir().string());
    ou::emit_launch_progress_payload(*context_.app, ou::launch_progress::installed(target.version, context_.build.arch));
  }

 private:
  const ou::StartupContext& context_;
  std::string app_version_;
  std::optional<ou::Feed> feed_;
};

// Holds one target and one staged install and gives each out a single time, so a failed staged
// update cannot be swapped in twice.
class StagedUpdateSteps final : public StartupSteps {
 public:
  StagedUpdateSteps(const ou::StartupContext& context, ou::InstallTarget target, ou::StagedInstall staged)
      : context_(context), target_(std::move(target)), staged_(std::move(staged)) {}

  std::optional<ou::InstallTarget> plan(bool first_attempt) override {
    std::lock_guard g(mutex_);
    // The target is taken out whatever the pass. A second pass therefore gets no value, and the
    // sequence launches what is in place.
    auto target = std::exchange(target_, std::nullopt);
    return first_attempt ? target : std::nullopt;
  }

  asio::awaitable<Result<bool>> install(const ou::InstallTarget& target) override {
    std::optional<ou::StagedInstall> staged;
    {
      std::lock_guard g(mutex_);
      staged = std::exchange(staged_, std::nullopt);
    }
    if (!staged) co_return false;
    // Copied first, because the staged install is moved into the swap and the log line below still
    // needs its start time.
    auto started = staged->started;
    auto swapping = ou::swap(std::move(*staged), *context_.blocking, context_.app->clock(), context_.file_ops);
    auto swapped = co_await std::move(swapping);
    if (!swapped) {
      log::error(T, "Could not swap in orchestrator {}: {}; launching the installed one", target.version,
                 swapped.error().message());
      // Tidies up after a swap that may have stopped halfway. Returning false instead of the error
      // lets the sequence launch the installed version.
      ou::recover_interrupted_swap(context_.base_dir, context_.file_ops);
      co_return false;
    }
    log::info(T, "Swapped in orchestrator {} (staged in {})", target.version,
              ou::debug_duration(context_.app->clock().now() - started));
    co_return true;
  }

  // Unlike the ordinary steps, this sends no launch progress to the app.
  void report_installed(const ou::InstallTarget& target) override {
    log::info(T, "Installed orchestrator {} to {}", target.version, context_.install_dir().string());
  }

 private:
  const ou::StartupContext& context_;
  std::mutex mutex_;
  std::optional<ou::InstallTarget> target_;
  std::optional<ou::StagedInstall> staged_;
};

class LiveStartupInstall final : public StartupInstall {
 public:
  LiveStartupInstall(AppHandle& app, std::shared_ptr<OrchestratorProcesses> processes,
                     std::shared_ptr<KeyPreparation> keys, ou::UpdateSettings settings)
      : app_(app), processes_(std::move(processes)), keys_(std::move(keys)), settings_(std::move(settings)),
        cancel_(std::make_shared<ou::Cancellation>()) {}

  void shutting_down() override { cancel_->cancel(); }

  asio::awaitable<ChildResult> download_and_launch(SettingsMap settings) override {
    if (cancel_->cancelled()) co_return fail(std::string(install_cancelled_text));
    auto context = make_context();
    if (!context) co_return std::unexpected(context.error());
    std::error_code ec;
    // An error from the check counts as a missing folder; create_directories then sets the code
    // anew, so only its own failure ends the start.
    if (!fs::exists(context->base_dir, ec)) {
      fs::create_directories(context->base_dir, ec);
      if (ec) {
        auto text = fmt::format("Failed to create directories for orchestrator: {}", ec.message());
        log::error(T, "{}", text);
        ou::emit_launch_progress_payload(app_, ou::launch_progress::failed(context->baseline, context->build.arch, text));
        co_return fail(std::move(text));
      }
    }
    // Settles a swap that an earlier run left unfinished before the marker and the installed
    // version are looked at.
    ou::recover_interrupted_swap(context->base_dir, context->file_ops);

    std::optional<http::Proxy> proxy;
    if (auto state = app_.try_state<ManagedProxyConfig>()) proxy = to_http_client_proxy(state->get());
    if (proxy)
      log::info(T, "HTTPS client using configured HTTP proxy for this download");
    else
      log::info(T, "HTTPS client not using a proxy");
    context->client = make_client(proxy);

    std::optional<ou::Feed> feed;
    // On macOS, or with updates switched off, the feed stays empty and the plan works without one.
    if (context->os != ou::TargetOs::MacOs && ou::is_orchestrator_update_enabled(app_)) {
      auto url = settings_.server.url(ou::feed_path(context->os, ou::orchestrator_feed_channel(app_)));
      auto state = ou::FeedState::read(context->base_dir);
      // The last stored sequence number goes into the fetch, and the number of a newly fetched
      // feed is stored below for the next one.
      auto fetching = ou::fetch_feed(*context->client, url, settings_.trusted_keys, state.sequence, std::nullopt);
      auto fetched = co_await std::move(fetching);
      // A feed that cannot be fetched does not fail the start. The feed also stays empty when the
      // answer holds something other than Fetched.
      if (!fetched) {
        log::warn(T, "Not using the orchestrator update feed: {}", fetched.error().display());
      } else if (auto* got = std::get_if<ou::Fetched>(&*fetched)) {
        if (auto recorded = ou::FeedState::record_sequence(context->base_dir, got->feed.sequence); !recorded)
          log::warn(T, "Could not record the orchestrator feed sequence: {}", recorded.error().message());
        feed = std::move(got->feed);
      }
    }

    // The context is moved here, so the steps must refer to sequence.context and not to the local
    // one.
    Sequence sequence{std::move(*context), std::move(settings), *processes_, *keys_};
    OrdinarySteps steps(sequence.context, settings_.app_version, std::move(feed));
    co_return co_await install_and_launch(sequence, steps);
  }

  asio::awaitable<std::optional<ChildResult>> apply_pending_update(SettingsMap settings) override {
    auto pending = app_.try_state<ou::PendingUpdate>();
    if (!pending) co_return std::nullopt;
    // Empties the slot, so a staged update gets one try, even when the start ends early below.
    auto update = pending->take();
    if (!update) co_return std::nullopt;
    // Returns an error rather than no value, since no value would send the caller on to the
    // ordinary road during shutdown.
    if (cancel_->cancelled()) co_return ChildResult(fail(std::string(install_cancelled_text)));
    auto context = make_context();
    if (!context) co_return ChildResult(std::unexpected(context.error()));
    context->client = make_client(std::nullopt);
    Sequence sequence{std::move(*context), std::move(settings), *processes_, *keys_};
    // Given the feed as its source, so that the staged version passes through the marker, the
    // confirmation and the rollback.
    StagedUpdateSteps steps(sequence.context, ou::InstallTarget{update->version, ou::Source::Feed, false},
                            std::move(update->install));
    co_return co_await install_and_launch(sequence, steps);
  }

 private:
  // Fails when the orchestrator folder cannot be determined. The client is left unset; each road
  // adds its own before the sequence runs.
  Result<ou::StartupContext> make_context() {
    ou::StartupContext c;
    c.app = &app_;
    c.build = ou::OrchestratorBuildInfo::create(settings_.os);
    c.os = settings_.os;
    c.baseline = std::string(ou::sdk_version);
    c.server = settings_.server;
    c.trusted_keys = settings_.trusted_keys;
    c.base_dir = CORVANTA_TRY(ou::get_orchestrator_directory(app_, settings_.os));
    c.blocking = &app_.runtime().blocking_pool();
    c.cancel = cancel_;
    return c;
  }

  std::shared_ptr<const ou::UpdateClient> make_client(std::optional<http::Proxy> proxy) {
    return ou::download_server_client(app_.clock(), std::move(proxy), settings_.ca_file);
  }

  // Held by reference: the application must outlive this object and the sequences it runs.
  AppHandle& app_;
  std::shared_ptr<OrchestratorProcesses> processes_;
  std::shared_ptr<KeyPreparation> keys_;
  ou::UpdateSettings settings_;
  // Shared with each context made here. Nothing resets it, so once cancelled it also ends later
  // ordinary starts at their first line.
  std::shared_ptr<ou::Cancellation> cancel_;
};

}  // namespace

std::shared_ptr<StartupInstall> live_startup_install(AppHandle& app, std::shared_ptr<OrchestratorProcesses> processes,
                                                     std::shared_ptr<KeyPreparation> keys,
                                                     ou::UpdateSettings settings) {
  return std::make_shared<LiveStartupInstall>(app, std::move(processes), std::move(keys), std::move(settings));
}

}  // namespace corvanta::orchestrator
