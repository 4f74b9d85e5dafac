// The supervisor keeps exactly one orchestrator running for as long as the program runs: one
// long-lived task on the shared runtime plus this small handle, kept as managed state, through
// which the rest of the program talks to it.
//
//   start      the program manages the orchestrator: the task launches one at once;
//   unmanaged  it does not: the task idles until a restart request arrives;
//   request_restart  any thread; taken within one idle slice or one watch pass;
//   stop_blocking    the exit handling and the tray's Quit; returns once no orchestrator of
//                    this program runs any more.
//
// The task watches the orchestrator (exit every 2 s, /health every 30 s, a stop after 10
// failed checks in a row), relaunches it after 0, 15 and 60 s when it keeps ending, gives up
// after the third relaunch in a row, and publishes every change of state as the event
// ORCHESTRATOR_SUPERVISOR_STATE.
#pragma once

#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "base/app_handle.hpp"
#include "orchestrator/supervisor_core.hpp"

namespace corvanta::orchestrator {

class SupervisorHandle {
 public:
  // Creates the supervisor for a managed orchestrator and starts its task, which launches one
  // with `settings` (reason appStart). The relaunch switch is read from `settings` once, here.
  static SupervisorHandle start(AppHandle& app, SettingsMap settings, SupervisorServices services);
  // Creates the supervisor for a program that does not manage the orchestrator; its task
  // waits for a restart request.
  static SupervisorHandle unmanaged(AppHandle& app, SupervisorServices services);
  // The same with the program's own collaborators (supervisor_live.hpp).
  static SupervisorHandle start(AppHandle& app, SettingsMap settings);
  static SupervisorHandle unmanaged(AppHandle& app);

  // Asks for a (re)start; a newer request replaces a pending one. Ignored once shutting down.
  void request_restart(RestartReason reason, std::optional<SettingsMap> settings = std::nullopt) const;
  // Stops the supervisor and its orchestrator on the calling thread (never a task of the
  // runtime) and returns once the orchestrator's process group is stopped or killed.
  void stop_blocking() const;

  SupervisorEvent snapshot() const { return core_->snapshot(); }
  const std::shared_ptr<Core>& core() const { return core_; }

 private:
  explicit SupervisorHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

// Body of the native command get_orchestrator_supervisor_state: the current snapshot, as the
// event carries it.
SupervisorEvent get_orchestrator_supervisor_state(const SupervisorHandle& supervisor);

// The task. Ends only when the program shuts down.
asio::awaitable<void> supervise(std::shared_ptr<Core> core);

}  // namespace corvanta::orchestrator
