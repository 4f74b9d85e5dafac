/*
 * Carries out one launch of the orchestrator, from announcing it to handing the child process to
 * the core. After a crash or a hang it first repeats the last launch as it was; otherwise, or if
 * that fails, it builds the settings map and goes through a pending update, the download or the
 * packaged program. Each road ends in a child paired with the settings it was started with, and
 * the core then adopts or stops that pair.
 */
#include "orchestrator/start_one.hpp"

#include <system_error>

#include "base/log.hpp"
#include "orchestrator/startup_install.hpp"

namespace corvanta::orchestrator {
namespace {

constexpr std::string_view log_target = supervisor_log_target;

// Pairs a successful begin_launch with end_launch on every way out, errors and exceptions
// included. Create it only after begin_launch has answered true.
class LaunchInHand {
 public:
  explicit LaunchInHand(Core& core) : core_(core) {}
  ~LaunchInHand() { core_.end_launch(); }
  LaunchInHand(const LaunchInHand&) = delete;
  LaunchInHand& operator=(const LaunchInHand&) = delete;

 private:
  Core& core_;
};

struct Spawned {
  std::unique_ptr<SupervisedChild> child;
  SettingsMap settings;
};

// The last launch again; nothing when it cannot be used (the caller goes on with the settings
// map and the install or packaged road).
asio::awaitable<std::optional<Spawned>> relaunch_last(Core& core, const LastLaunch& last) {
  std::error_code ec;
  (void)std::filesystem::status(last.executable, ec);
  // Any error from the status call ends the attempt, a missing file included, and an empty answer
  // sends start_one down the full road.
  if (ec) {
    log::warn(log_target, "The orchestrator is no longer at {} (an interrupted install?); installing it again.",
              last.executable.string());
    co_return std::nullopt;
  }
  co_await core.services().keys->prepare(last.executable);
  auto spawned = core.services().processes->spawn(last.executable, last.settings);
  if (!spawned) {
    log::error(log_target,
               "Could not start the orchestrator from its last install ({}); checking the install before trying again.",
               spawned.error().message());
    co_return std::nullopt;
  }
  co_return Spawned{std::move(*spawned), last.settings};
}

}  // namespace

// The download road gets only the settings and finds its own program; the packaged road locates it
// here and prepares the keys for that path before spawning.
asio::awaitable<ChildResult> install_and_spawn_orchestrator(Core& core, SettingsMap settings) {
  const auto& services = core.services();
  if (services.settings->managed_mode()) {
    log::info(log_target,
              "USE_DOWNLOADED_BINARY=enabled - Will download the binary orchestrator executable if not available already.");
    co_return co_await services.install->download_and_launch(std::move(settings));
  }
  log::info(log_target, "USE_DOWNLOADED_BINARY=disabled - Will run locally-packaged orchestrator binary.");
  auto packaged = services.processes->locate_packaged();
  if (!packaged) co_return std::unexpected(packaged.error());
  co_await services.keys->prepare(*packaged);
  co_return services.processes->spawn(*packaged, std::move(settings));
}

asio::awaitable<Result<bool>> start_one(std::shared_ptr<Core> core, std::optional<SettingsMap> settings,
                                        RestartReason reason) {
  // Once the program is shutting down nothing new is started; while this launch runs, the
  // stop on exit waits for it to adopt or stop what it spawned.
  if (!core->begin_launch()) co_return true;
  // Declared before the child, so it is destroyed after it: end_launch runs once adopt_or_stop has
  // finished and the local child is gone.
  LaunchInHand in_hand(*core);

  core->set_state(SupervisorState::Starting{});
  co_await core->sweep_previous_runs();
  // The sweep may take a while, so shutdown is checked again. True is also the answer when nothing
  // was started, so it does not prove that a child is running.
  if (core->is_shutting_down()) co_return true;

  std::optional<Spawned> spawned;
  // Only these two reasons reuse the last launch. When that works, the settings passed by the
  // caller are not used and the map is not rebuilt.
  if (reason == RestartReason::Crash || reason == RestartReason::Unresponsive) {
    if (auto last = core->last_launch()) spawned = co_await relaunch_last(*core, *last);
  }

  if (!spawned) {
    auto built = core->services().settings->build(settings);
    if (!built) co_return std::unexpected(built.error());

    std::optional<ChildResult> started;
    if (reason == RestartReason::Update) started = co_await core->services().install->apply_pending_update(*built);
    // Tests whether the update gave any result, not whether it succeeded: an empty one leads to
    // the normal install, while a failed update ends the launch with its error below.
    if (!started) started = co_await install_and_spawn_orchestrator(*core, *built);
    if (!*started) co_return std::unexpected(started->error());
    // The map is moved only here, at its last use, since both roads above still needed it.
    spawned = Spawned{std::move(**started), std::move(*built)};
  }

  co_return co_await core->adopt_or_stop(std::move(spawned->child), std::move(spawned->settings));
}

}  // namespace corvanta::orchestrator
