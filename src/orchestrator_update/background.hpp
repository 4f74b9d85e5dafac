// Background updates of the orchestrator: the switch that allows them, the slot through which a
// staged update reaches the supervisor, and their start. Only a Windows build that manages the
// orchestrator looks for updates while the app runs; every other build only says so at start.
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
  NotOnThisBuild,  // not Windows, or not managing the orchestrator: nothing runs
  Unavailable,     // Windows in managed mode, but this build has no update loop
};

// Which road a build takes: the update loop exists only on Windows in managed mode.
BackgroundUpdatesRoad background_updates_road(TargetOs os, bool managed);

// Called once by setup, after the supervisor is registered. Logs at info "Not checking for
// orchestrator updates in the background on this build" on every build but Windows in managed
// mode; there, this build has no update loop and says so at warn.
void start_background_updates(AppHandle& app, TargetOs os, bool managed);
// The same for this build, in the mode the environment chooses.
void start_background_updates(AppHandle& app);

// The warning of a Windows build in managed mode.
inline constexpr std::string_view background_updates_unavailable_text =
    "Background orchestrator updates are not available in this build; the orchestrator is not "
    "checked for updates while the app runs";

}  // namespace corvanta::orchestrator_update
