// Ending an orchestrator run: the stop request, a bounded wait for the exit, the group kill
// when it does not come, and the wait for the ports. Also the sweep of an orchestrator that an
// earlier run of the client left behind, found through the process metadata file.
//
// Every pause waits on the child's (or the application's) clock, so the supervisor can run these
// in virtual time. The blocking operations block their thread: run them on the blocking pool, or
// on the main thread at application exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "orchestrator/process.hpp"
#include "orchestrator/stop_request.hpp"
#include "platform/process_table.hpp"

namespace corvanta {
class AppHandle;
}

namespace corvanta::orchestrator {

enum class ShutdownOutcome {
  Graceful,     // accepted the stop request and exited within the wait
  Killed,       // the group (in the sweep: the old processes) had to be killed or terminated
  AlreadyGone,  // had exited before it could be stopped, or between the wait and the kill
};

// The variant name: "Graceful", "Killed", "AlreadyGone".
std::string_view to_string(ShutdownOutcome outcome);

struct StoppedOrchestrator {
  std::optional<int> status;       // raw wait status after the stop; none when it cannot be read
  Clock::steady::duration uptime;  // from the run's start to the beginning of the stop
  std::uint32_t pid = 0;
  ShutdownOutcome outcome = ShutdownOutcome::Killed;
};

inline constexpr std::chrono::milliseconds kStopRequestTimeout{3000};       // the current run
inline constexpr std::chrono::milliseconds kSweepStopRequestTimeout{6000};  // an earlier run
inline constexpr std::chrono::milliseconds kExitPollInterval{100};
inline constexpr int kExitPolls = 40;   // 4 s for the current run
inline constexpr int kSweepPolls = 30;  // 3 s for an earlier run

// Stops the orchestrator on the calling thread: no request when it has already exited; else the
// stop request (3 s) and, when accepted, up to 40 exit checks 100 ms apart; then the group is
// killed when it still runs, and once more in every case. The caller keeps the handle.
ShutdownOutcome stop_orchestrator_blocking(OrchestratorChild& child);

// The blocking stop on the blocking pool, then the port wait and one more exit check; the
// handle is released afterwards.
asio::awaitable<StoppedOrchestrator> stop_orchestrator_async(AppHandle& app, OrchestratorChild child);

// Whether the process of that decimal pid text is alive (a zombie is not); false for a text
// that is no pid, true when the process table cannot be read.
bool orchestrator_pid_exists(std::string_view pid);

// SIGTERMs the recorded orchestrator and every process below it, deepest first, when the
// recorded pid still runs a program of the recorded name. A missing or unreadable record is
// success; fails with "Unable to inspect processes: {error}" when the table cannot be read.
Status kill_orphaned_orchestrator_if_exists(const std::filesystem::path& metadata_path);

// The descendants of `root` in the order they are signalled: collected depth-first from the
// table's order, then reversed, so the most recently found (the deepest) comes first.
std::vector<std::uint32_t> descendants_deepest_first(const std::vector<platform::ProcessEntry>& table,
                                                     std::uint32_t root);

// The sweep's decision and its actions, blocking: stop request (6 s) unless the recorded
// process is gone, up to 30 checks 100 ms apart on `clock`, then the orphan kill when needed.
// `data_dir` is the application data folder (none when it is unknown).
ShutdownOutcome sweep_previous_run(Clock& clock, const std::optional<std::filesystem::path>& data_dir);

// The sweep of an earlier run, run once before the first launch; its outcome is only logged.
asio::awaitable<void> shutdown_or_kill_orchestrator_if_exists(AppHandle& app);

}  // namespace corvanta::orchestrator
