#include "orchestrator_update/background.hpp"

#include "base/log.hpp"
#include "orchestrator/orchestrator_id.hpp"

namespace corvanta::orchestrator_update {
namespace {
constexpr std::string_view T = background_log_target;
}  // namespace

void set_orchestrator_background_updates(OrchestratorBackgroundUpdates& updates, bool enabled) {
  if (updates.exchange(enabled) != enabled)
    log::info(T, "Orchestrator background updates switched {}", enabled ? "on" : "off");
}

void PendingUpdate::put(std::string version, StagedInstall install) {
  StagedUpdate update{std::move(version), std::move(install)};
  std::optional<StagedUpdate> replaced;
  {
    std::lock_guard g(mutex_);
    replaced = std::exchange(slot_, std::move(update));
  }
  // A replaced update is dropped outside the lock.
}

std::optional<StagedUpdate> PendingUpdate::take() {
  std::lock_guard g(mutex_);
  return std::exchange(slot_, std::nullopt);
}

bool PendingUpdate::empty() const {
  std::lock_guard g(mutex_);
  return !slot_.has_value();
}

BackgroundUpdatesRoad background_updates_road(TargetOs os, bool managed) {
  return os == TargetOs::Windows && managed ? BackgroundUpdatesRoad::Unavailable
                                            : BackgroundUpdatesRoad::NotOnThisBuild;
}

void start_background_updates(AppHandle&, TargetOs os, bool managed) {
  switch (background_updates_road(os, managed)) {
    case BackgroundUpdatesRoad::NotOnThisBuild:
      log::info(T, "Not checking for orchestrator updates in the background on this build");
      return;
    case BackgroundUpdatesRoad::Unavailable:
      log::warn(T, "{}", background_updates_unavailable_text);
      return;
  }
}

void start_background_updates(AppHandle& app) {
  start_background_updates(app, build_target_os, orchestrator::is_downloaded_binary_enabled());
}

}  // namespace corvanta::orchestrator_update
