// The supervisor's core: the data that its handle and its task share (by reference counting),
// behind the supervisor's one lock. The lock is taken for short sections only and released
// before any wait, emit, spawn or stop; no other lock of the program is taken while it is held
// (killing a process group and the non-blocking exit check are the only system calls under it).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/app_handle.hpp"
#include "orchestrator/supervisor_services.hpp"
#include "orchestrator/supervisor_types.hpp"

namespace corvanta::orchestrator {

inline constexpr std::string_view supervisor_log_target = "desktop::supervisor";

namespace supervisor_timing {
using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds idle_slice = 250ms;    // longest sleep while waiting for a request
inline constexpr std::chrono::seconds watch_interval = 2s;        // between two passes of the watch
inline constexpr std::chrono::seconds health_period = 30s;        // between two health checks
inline constexpr std::uint32_t unresponsive_limit = 10;           // failed checks in a row before a stop
inline constexpr std::chrono::seconds short_run = 300s;           // a shorter run counts as a failure
inline constexpr std::chrono::seconds relaunch_delays[] = {0s, 15s, 60s};
inline constexpr std::uint8_t failure_limit = 3;                  // more failures in a row: give up
// How long the stop on exit waits for a launch or a stop under way to finish with its child.
inline constexpr std::chrono::seconds handover_wait = 30s;
inline constexpr std::chrono::milliseconds handover_poll = 100ms;
}  // namespace supervisor_timing

// A pending restart: the settings to lay over the settings file (if any) and why.
struct RestartRequest {
  std::optional<SettingsMap> settings;
  RestartReason reason = RestartReason::AppStart;
};

// The executable and settings map of the last orchestrator that was adopted.
struct LastLaunch {
  std::filesystem::path executable;
  SettingsMap settings;
};

// The restart policy's answer to an ended run.
struct RestartDecision {
  bool relaunch = false;
  std::uint8_t attempt = 0;        // relaunch: the number of the coming attempt (1 to 3)
  std::chrono::seconds delay{0};   // relaunch: the wait before it
  std::uint8_t attempts = 0;       // give up: the attempts made (3)

  bool operator==(const RestartDecision&) const = default;
};

// An orchestrator that was found to have ended, taken out of the core.
struct EndedRun {
  ExitReport report;
  std::unique_ptr<SupervisedChild> child;
};

// Whether a requested restart of this reason stops the running orchestrator first.
bool stops_running_orchestrator(RestartReason reason);
// Whether requesting a restart of this reason starts a new series of failures.
bool resets_failures(RestartReason reason);

class Core {
 public:
  struct Inner {
    std::unique_ptr<SupervisedChild> child;  // the orchestrator the supervisor owns
    std::optional<ExitReport> last_exit;
    std::optional<LastLaunch> last_launch;
    SupervisorState state;
    std::optional<RestartRequest> pending;   // at most one; a newer one replaces it
    bool shutting_down = false;              // set once by stop_blocking, never cleared
    bool relaunch_enabled = true;            // fixed when the supervisor is created
    bool swept_previous_runs = false;
    std::uint8_t failures = 0;               // failures in a row (0 to 3 between operations)
    // Launches and stops under way that hold an orchestrator outside `child`; the stop on
    // exit waits for them so that no orchestrator outlives the program.
    std::uint32_t children_in_hand = 0;
  };

  Core(AppHandle& app, SupervisorServices services, SupervisorState initial, std::optional<RestartRequest> pending,
       bool relaunch_enabled);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  AppHandle& app() const { return app_; }
  Clock& clock() const { return app_.clock(); }
  const SupervisorServices& services() const { return services_; }

  // The state, the failures in a row and the last report, copied under the lock.
  SupervisorEvent snapshot() const;
  // Stores a state that differs from the current one and publishes it.
  void set_state(SupervisorState state);
  // Logs the current snapshot's state and emits the snapshot to the web interface.
  void publish();

  std::optional<RestartRequest> take_restart_request();
  bool is_shutting_down() const;
  bool relaunch_enabled() const;
  std::optional<LastLaunch> last_launch() const;

  // The handle's operations.
  void request_restart(RestartReason reason, std::optional<SettingsMap> settings);
  void stop_blocking();

  // The owned orchestrator, when it has ended: its report and the child, taken out.
  std::optional<EndedRun> poll_exit();
  // Stores the report of an ended run or a failed start and answers the policy's decision.
  RestartDecision record_exit(ExitReport report);
  // Builds and stores the report of a stop the supervisor asked for.
  ExitReport record_stop(std::uint32_t pid, std::uint64_t uptime_secs, std::optional<std::int32_t> status,
                         RestartReason reason);
  // Stops the owned orchestrator so that it can be started again; nothing when none runs.
  asio::awaitable<std::optional<ExitReport>> stop_current(RestartReason reason);

  // Launches. `begin_launch` answers false (and nothing is to be started) once the program is
  // shutting down; every true answer is matched by one `end_launch`.
  bool begin_launch();
  void end_launch();
  // Sweeps an orchestrator an earlier run left behind, on the first call only.
  asio::awaitable<void> sweep_previous_runs();
  // Makes `child` the owned orchestrator, or hands it back when the program is shutting down.
  std::unique_ptr<SupervisedChild> adopt(std::unique_ptr<SupervisedChild> child, SettingsMap settings);
  // Adopts `child`, or stops it when the program is shutting down; answers true when stopped.
  asio::awaitable<bool> adopt_or_stop(std::unique_ptr<SupervisedChild> child, SettingsMap settings);

  // The health check, opened on first use; null when it could not be opened (then never
  // again). Used by the task only.
  HealthCheck* health_check();

  // Whole seconds since `started` on the application's clock.
  std::uint64_t uptime_secs(Clock::steady::time_point started) const;

 private:
  void release_child_in_hand();

  AppHandle& app_;
  const SupervisorServices services_;
  mutable std::mutex mutex_;
  Inner inner_;

  // The task's alone.
  enum class HealthState { unopened, open, off };
  HealthState health_state_ = HealthState::unopened;
};

}  // namespace corvanta::orchestrator
