// Starting one orchestrator: a child process leading a process group of its own, the settings
// map laid over the client's environment as its environment, its output poured into the log,
// and its process id recorded in the process metadata file for a later run of the client.
// Stopping it is in stop.hpp.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "orchestrator/env_file.hpp"
#include "orchestrator/process_group.hpp"

namespace corvanta {
class AppHandle;
}

namespace corvanta::orchestrator {

// The orchestrator listens on the first and also holds the other two (127.0.0.1).
inline constexpr std::array<std::uint16_t, 3> kOrchestratorPorts{29207, 29209, 29211};
inline constexpr std::chrono::milliseconds kPortCheckInterval{100};
inline constexpr int kPortWaitPauses = 100;  // 101 checks, at most 10 s

inline constexpr std::string_view kPackagedOrchestrator = "resources/orchestrator/corvanta_orchestrator";

// The output readers' thread names. Linux keeps 15 bytes of a thread's name, which would make
// "orchestrator-stdout" and "orchestrator-stderr" both read "orchestrator-st".
inline constexpr std::string_view kStdoutReaderThread = "orchestr-stdout";
inline constexpr std::string_view kStderrReaderThread = "orchestr-stderr";

// The handle of one spawned orchestrator. Dropping it closes its standard-input pipe; it
// neither kills nor waits for the process.
class OrchestratorChild {
 public:
  // `started` is taken from `clock` now.
  OrchestratorChild(std::filesystem::path executable, GroupChild group, Clock& clock);

  const std::filesystem::path& executable() const { return executable_; }
  Clock::steady::time_point started() const { return started_; }
  // Also the id of its process group.
  std::uint32_t pid() const { return pid_; }
  // The clock the handle was started with; the stop operations wait on it.
  Clock& clock() const { return *clock_; }
  GroupChild& group() { return group_; }

  // The exit check, without waiting: the leader's raw wait status once it has exited, nothing
  // while it runs, an error text when the check itself failed.
  Result<std::optional<int>> try_wait();
  // SIGKILL to the whole group; a group with nobody left only gives a debug line.
  void kill();
  // True once the orchestrator's three ports can be bound again; false when they are still
  // taken after the port wait.
  bool wait_for_group_exit();

 private:
  std::filesystem::path executable_;
  Clock::steady::time_point started_;
  GroupChild group_;
  std::uint32_t pid_;
  Clock* clock_;
};

// Whether 127.0.0.1:29207, :29209 and :29211 can all be bound (checked in this order; the first
// taken one answers false). A port in TIME_WAIT counts as free.
bool orchestrator_ports_free();
// Checks, pausing 100 ms on `clock` between checks, at most 100 pauses; answers the last check.
bool wait_for_orchestrator_ports(Clock& clock);

// Spawns `executable` with no arguments in a new process group; its environment is the
// client's with every entry of `settings` laid over it, plus
// CORVANTA_CACHE_ENCRYPTION_ENABLED=true when the cache-encryption flag is on in the local data
// folder. Records the process in the metadata file and starts the two output readers. Errors:
// "Cannot start an orchestrator from a path that is not valid UTF-8: {path}", "Failed to spawn
// the orchestrator: {error}".
Result<OrchestratorChild> spawn_orchestrator(AppHandle& app, const std::filesystem::path& executable,
                                             SettingsMap settings);
// The same with the flag as the caller read it.
Result<OrchestratorChild> spawn_orchestrator(AppHandle& app, const std::filesystem::path& executable,
                                             SettingsMap settings, bool cache_encryption_on);

// Makes the master key trust an executable that is about to be started.
using PrepareKey = std::function<void(const std::filesystem::path& executable)>;

// Spawns the copy packaged in the application's resources (the unmanaged mode), after
// `prepare_key` (when given) has run for it; its outcome does not stop the start. Fails with
// "Unable to find the locally-built orchestrator binary; ..." when there is no resource folder.
Result<OrchestratorChild> spawn_locally_packaged_orchestrator(AppHandle& app, SettingsMap settings,
                                                              const PrepareKey& prepare_key = {});

// The first half of the above, for callers whose key preparation is asynchronous: the packaged
// copy's path (its existence is not checked), after logging where it is expected. Then prepare
// the key and call spawn_orchestrator with it.
Result<std::filesystem::path> locate_packaged_orchestrator(const AppHandle& app);

// "{message} (os error {n})".
std::string os_error_text(const std::error_code& ec);

}  // namespace corvanta::orchestrator
