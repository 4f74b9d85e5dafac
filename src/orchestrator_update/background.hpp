// Background updates of the orchestrator: the switch that allows them, the slot through which a
// staged update reaches the supervisor, and their start. The builds that follow the release feed
// (the Windows and Linux roads) look for updates while the app runs when they manage the
// orchestrator; every other build only says so at start.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "orchestrator_update/staging.hpp"
#include "orchestrator_update/target_os.hpp"

namespace corvanta::orchestrator_update {

inline constexpr std::string_view background_log_target = "desktop::orchestrator_update::background";

// The managed switch: background updates are allowed while it is on. Off at start; the web
// interface turns it on and off.
class OrchestratorBackgroundUpdates {
 public:
  bool enabled() const { return on_.load(); }
  // Sets the switch; answers the value it had.
  bool exchange(bool on) { return on_.exchange(on); }

 private:
  std::atomic<bool> on_{false};
};

// Body of the native command set_orchestrator_background_updates: swaps the switch and, when
// its value changed, logs "Orchestrator background updates switched on" (or "off").
void set_orchestrator_background_updates(OrchestratorBackgroundUpdates& updates, bool enabled);

// One staged update waiting for the supervisor: its version and its install.
struct StagedUpdate {
  std::string version;
  StagedInstall install;
};

// The managed slot for at most one staged update. A new one replaces the old, which is only
// forgotten (its folders stay on disk until a later staging of that version clears them).
class PendingUpdate {
 public:
  void put(std::string version, StagedInstall install);
  // The waiting update, leaving the slot empty.
  std::optional<StagedUpdate> take();
  bool empty() const;

 private:
  mutable std::mutex mutex_;  // the pending-update mutex; nothing else is locked while it is held
  std::optional<StagedUpdate> slot_;
};

// The two roads of the start.
enum class BackgroundUpdatesRoad {
  NotOnThisBuild,  // the macOS road, or not managing the orchestrator: nothing runs
  Live,            // the Windows or Linux road in managed mode: the task runs
};

// Which road a build takes: the task exists only on the roads that follow the release feed,
// in managed mode.
BackgroundUpdatesRoad background_updates_road(TargetOs os, bool managed);

// Called once by setup, after the supervisor is registered. Logs at info "Not checking for
// orchestrator updates in the background on this build" on the macOS road and in unmanaged
// mode. Otherwise it finds the base folder (a failure is logged at error and nothing runs),
// spawns the task with the first sleep and period of the update settings the entry
// registered (`ManagedUpdateSettings`) and registers its `BackgroundUpdateTask`, through which
// the exit ends it.
void start_background_updates(AppHandle& app, TargetOs os, bool managed);
// The same for the road the entry handed down, in the mode the environment chooses.
void start_background_updates(AppHandle& app);

// Ends the registered task, if any (the exit and the tray's Quit, before the supervisor stops).
void stop_background_updates(const AppHandle& app);

}  // namespace corvanta::orchestrator_update
