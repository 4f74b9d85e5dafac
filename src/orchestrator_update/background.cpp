/*
 * Holds the switch, the hand-over slot and the start and stop of the background update task.
 * Starting goes through a chain of conditions, each of which logs and returns when it is not met,
 * and only then spawns the task on the runtime. The task object is registered with the app, which
 * is how stop_background_updates finds it later.
 */
#include "orchestrator_update/background.hpp"

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator_update/background_task.hpp"
#include "orchestrator_update/install_folders.hpp"
#include "orchestrator_update/update_hold.hpp"
#include "orchestrator_update/update_settings.hpp"

namespace corvanta::orchestrator_update {
namespace {
constexpr std::string_view T = background_log_target;
}  // namespace

void set_orchestrator_background_updates(OrchestratorBackgroundUpdates& updates, bool enabled) {
  // Swapping and comparing in one atomic step means that of two simultaneous calls with the same
  // new value only one logs the change.
  if (updates.exchange(enabled) != enabled)
    log::info(T, "Orchestrator background updates switched {}", enabled ? "on" : "off");
}

void PendingUpdate::put(std::string version, StagedInstall install) {
  StagedUpdate update{std::move(version), std::move(install)};
  // Declared outside the locked block so that it is destroyed after the guard has released the
  // mutex.
  std::optional<StagedUpdate> replaced;
  {
    std::lock_guard g(mutex_);
    replaced = std::exchange(slot_, std::move(update));
  }
  // A replaced update is dropped outside the lock.
}

// Reading and clearing happen under one lock, so two callers cannot receive the same update.
std::optional<StagedUpdate> PendingUpdate::take() {
  std::lock_guard g(mutex_);
  return std::exchange(slot_, std::nullopt);
}

// The answer may be out of date once the lock is released; use take() to act on an update.
bool PendingUpdate::empty() const {
  std::lock_guard g(mutex_);
  return !slot_.has_value();
}

BackgroundUpdatesRoad background_updates_road(TargetOs os, bool managed) {
  return os != TargetOs::MacOs && managed ? BackgroundUpdatesRoad::Live : BackgroundUpdatesRoad::NotOnThisBuild;
}

namespace {
UpdateSettings handed_down(const AppHandle& app) {
  auto settings = app.try_state<ManagedUpdateSettings>();
  return settings ? settings->value : UpdateSettings::of_build();
}
}  // namespace

void start_background_updates(AppHandle& app, TargetOs os, bool managed) {
  if (background_updates_road(os, managed) == BackgroundUpdatesRoad::NotOnThisBuild) {
    log::info(T, "Not checking for orchestrator updates in the background on this build");
    return;
  }
  auto base_dir = get_orchestrator_directory(app, os);
  if (!base_dir) {
    log::error(T, "Not checking for orchestrator updates in the background: {}", base_dir.error().message());
    return;
  }
  if (!app.has_runtime()) {
    log::error(T, "Not checking for orchestrator updates in the background: {}", "the app has no runtime");
    return;
  }
  auto settings = handed_down(app);
  // The caller's os replaces the one in the settings, so the steps work for the same system as the
  // base folder.
  settings.os = os;
  const BackgroundTiming timing{settings.first_check, settings.check_period};
  auto task = std::make_shared<BackgroundUpdateTask>();
  // Registration comes before the spawn and doubles as the guard against a second start: a refused
  // registration leaves the first task running alone.
  if (!app.manage(task)) {
    log::warn(T, "Background orchestrator updates were started already");
    return;
  }
  auto steps = std::make_shared<LiveBackgroundSteps>(app, std::move(settings), std::move(*base_dir), task->stop_signal(),
                                                     std::string(orchestrator_base_url));
  // The closure keeps a plain pointer, so the app must outlive the task.
  AppHandle* handle = &app;
  std::function<bool()> running = [handle] { return orchestrator_is_running(*handle); };
  app.runtime().spawn(run_background_updates(app.clock(), std::move(steps), std::move(running), timing, std::move(task)));
}

void start_background_updates(AppHandle& app) {
  start_background_updates(app, handed_down(app).os, orchestrator::is_downloaded_binary_enabled());
}

void stop_background_updates(const AppHandle& app) {
  auto task = app.try_state<BackgroundUpdateTask>();
  if (!task) return;
  if (!task->stop()) log::warn(T, "The background orchestrator update task did not end in time");
}

}  // namespace corvanta::orchestrator_update
