// What the supervisor needs from the rest of the program, as small interfaces: the orchestrator
// processes (spawn, exit check, stop, the sweep of an earlier run), the health check, the
// settings map, the key preparation and the start-up install road (startup_install.hpp). The
// program wires the live implementations (supervisor_live.hpp); tests give doubles.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "orchestrator/supervisor_types.hpp"

namespace corvanta::orchestrator {

// How an asynchronous stop of an orchestrator ended.
struct ChildStopped {
  std::optional<std::int32_t> status;  // raw wait status after the stop; none when unreadable
  std::uint64_t uptime_secs = 0;       // from the spawn to the beginning of the stop
  std::uint32_t pid = 0;
  std::string outcome;                 // "Graceful", "Killed" or "AlreadyGone"
};

// One spawned orchestrator, the leader of its own process group. Whoever holds it owns it:
// the road that spawned it, then the supervisor. Dropping it releases its pipes; it neither
// kills nor waits for the process.
class SupervisedChild {
 public:
  virtual ~SupervisedChild() = default;

  virtual std::uint32_t pid() const = 0;
  virtual const std::filesystem::path& executable() const = 0;
  // The instant of the spawn, on the application's clock.
  virtual Clock::steady::time_point started() const = 0;

  // Asks the group leader without waiting: no value while it runs, its raw wait status once it
  // has ended, an error when the check itself failed.
  virtual Result<std::optional<std::int32_t>> try_wait() = 0;
  // SIGKILL to the whole group; a group that is already empty is not an error.
  virtual void kill() = 0;
  // Blocks until the orchestrator's ports can be bound again; false when they are still taken
  // after the port wait. Blocking pool only.
  virtual bool wait_for_group_exit() = 0;
  // The blocking stop (a stop request, a bounded wait for the exit, then the group kill);
  // answers the outcome's name. Never on a task of the runtime.
  virtual std::string stop_blocking() = 0;
  // The asynchronous stop: the blocking stop and the port wait on the blocking pool. The child
  // is spent afterwards; only dropping it is left.
  virtual asio::awaitable<ChildStopped> stop_async() = 0;
};

using ChildResult = Result<std::unique_ptr<SupervisedChild>>;

// Spawning orchestrators and sweeping one an earlier run of the program left behind.
class OrchestratorProcesses {
 public:
  virtual ~OrchestratorProcesses() = default;
  // Stops or kills an orchestrator of an earlier run (found through the process metadata
  // file) and logs the outcome; never fails.
  virtual asio::awaitable<void> sweep_previous_runs() = 0;
  // Spawns an executable with the settings map laid over the program's environment.
  virtual ChildResult spawn(const std::filesystem::path& executable, SettingsMap settings) = 0;
  // Where the copy packaged in the resources is (unmanaged mode), logged; its existence is
  // not checked (a missing file is the spawn's error).
  virtual Result<std::filesystem::path> locate_packaged() = 0;
};

// GET /health on the orchestrator's local interface.
class HealthCheck {
 public:
  virtual ~HealthCheck() = default;
  // Builds the client; called once, before the first check. An error switches the health
  // checks off for the life of the program.
  virtual Status open() = 0;
  // Success on any HTTP answer, whatever its status; the transport error or time-out otherwise.
  virtual asio::awaitable<Status> check() = 0;
};

// The orchestrator settings map and the switches read from it or from the environment.
class SettingsMapSource {
 public:
  virtual ~SettingsMapSource() = default;
  // The settings file with `overlay` laid over it (rewriting the file), the proxy and the
  // per-launch values.
  virtual Result<SettingsMap> build(const std::optional<SettingsMap>& overlay) = 0;
  // Whether the program installs and launches its own orchestrator.
  virtual bool managed_mode() = 0;
  // Whether an orchestrator that stopped is launched again.
  virtual bool auto_relaunch_enabled(const SettingsMap& settings) = 0;
};

// The key preparation before a spawn: the master key exists and trusts this executable.
// Never fails the launch; its outcome is the recorded key events.
class KeyPreparation {
 public:
  virtual ~KeyPreparation() = default;
  virtual asio::awaitable<void> prepare(const std::filesystem::path& executable) = 0;
};

class StartupInstall;

struct SupervisorServices {
  std::shared_ptr<OrchestratorProcesses> processes;
  std::shared_ptr<HealthCheck> health;
  std::shared_ptr<SettingsMapSource> settings;
  std::shared_ptr<KeyPreparation> keys;
  std::shared_ptr<StartupInstall> install;
};

}  // namespace corvanta::orchestrator
