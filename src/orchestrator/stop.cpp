/*
 * Stops an orchestrator, either the child held by a handle or one from an earlier run known only
 * by its metadata record. Both ways send a stop request first, poll for the exit only when it was
 * accepted, and then fall back on signals. The child is killed as a group through its handle,
 * while a leftover is looked up by pid and name and its descendants are signalled one at a time.
 * The blocking functions do the work; the two coroutines run them on the blocking pool and turn an
 * exception into a log line.
 */
#include "orchestrator/stop.hpp"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>

#include "base/app_handle.hpp"
#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "base/runtime.hpp"
#include "orchestrator/process_metadata.hpp"

namespace corvanta::orchestrator {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "desktop::orchestrator";

// A recorded pid, refused when it is no decimal number or could never name one process (0, or
// past what kill(2) takes as one pid: those would signal a whole group or every process).
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // from_chars stops at the first character that is no digit, so "12a" parses as 12 but fails the
  // end check. "4294967296" does not fit 32 bits and fails through ec.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  // "3000000000" fits the unsigned type but exceeds INT_MAX (2147483647); as a pid_t it would turn
  // negative.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
  return pid;
}

// A status that cannot be read counts as still running, so the stop goes on to the kill.
bool has_exited(OrchestratorChild& child) {
  auto status = child.try_wait();
  return status && status->has_value();
}

}  // namespace

std::string_view to_string(ShutdownOutcome outcome) {
  switch (outcome) {
    case ShutdownOutcome::Graceful: return "Graceful";
    case ShutdownOutcome::Killed: return "Killed";
    case ShutdownOutcome::AlreadyGone: return "AlreadyGone";
  }
  return "Killed";
}

ShutdownOutcome stop_orchestrator_blocking(OrchestratorChild& child) {
  Clock& clock = child.clock();
  std::optional<ShutdownOutcome> outcome;
  // Asked first, so that no stop request goes to the port when the child is gone and another
  // process may be listening there.
  if (has_exited(child)) {
    outcome = ShutdownOutcome::AlreadyGone;
  } else {
    // A refused or unreachable request skips the wait, since nothing suggests that the child is
    // about to exit.
    if (request_orchestrator_stop(kStopPort, kStopRequestTimeout) == StopRequestResult::accepted) {
      for (int poll = 0; poll < kExitPolls && !outcome; ++poll) {
        // Sleeps before each check: an exit after 250 ms is seen by the third check, at about 300
        // ms.
        clock.sleep_blocking(kExitPollInterval);
        if (has_exited(child)) outcome = ShutdownOutcome::Graceful;
      }
    }
    if (!outcome) {
      // Catches an exit after the last poll or after a request that was not accepted; it counts as
      // AlreadyGone, not as Graceful.
      if (has_exited(child)) {
        outcome = ShutdownOutcome::AlreadyGone;
      } else {
        child.kill();
        outcome = ShutdownOutcome::Killed;
      }
    }
  }
  // Whatever the outcome, nothing of the group outlives the stop.
  child.kill();
  log::info(log_target, "Orchestrator shutdown: {}", to_string(*outcome));
  return *outcome;
}

asio::awaitable<StoppedOrchestrator> stop_orchestrator_async(AppHandle& app, OrchestratorChild child) {
  // Pid and uptime are read before the handle is moved away. The uptime thus leaves out the stop
  // itself, and both are still known when the work throws.
  const std::uint32_t pid = child.pid();
  const auto uptime = child.clock().now() - child.started();
  auto owned = std::make_shared<OrchestratorChild>(std::move(child));
  struct Done {
    ShutdownOutcome outcome;
    std::optional<int> status;
  };
  // Named before it is awaited: see run_blocking.
  auto work = [owned = std::move(owned)]() mutable {
    auto outcome = stop_orchestrator_blocking(*owned);
    // Ports that stay taken only cause a warning; the stop still completes and reports its
    // outcome.
    if (!owned->wait_for_group_exit())
      log::warn(log_target, "The orchestrator's ports were still taken {}s after it stopped.",
                kPortWaitPauses * kPortCheckInterval.count() / 1000);
    // Read after the group wait, so that an exit caused by the kill can show up in the status.
    auto checked = owned->try_wait();
    std::optional<int> status = checked ? *checked : std::nullopt;
    owned.reset();  // closes the remaining pipe
    return Done{outcome, status};
  };
  try {
    auto done = co_await run_blocking(app.runtime().blocking_pool(), std::move(work));
    co_return StoppedOrchestrator{done.status, uptime, pid, done.outcome};
  } catch (const std::exception& e) {
    log::error(log_target, "Could not run the orchestrator stop on a blocking thread: {}", e.what());
  }
  co_return StoppedOrchestrator{std::nullopt, uptime, pid, ShutdownOutcome::Killed};
}

bool orchestrator_pid_exists(std::string_view pid_text) {
  auto pid = parse_pid(pid_text);
  if (!pid) return false;
  auto table = platform::ProcessTable::open();
  // In doubt the process counts as alive, so the sweep does not skip its stop request.
  if (!table) return true;
  if (!table->refresh_pid(*pid)) return false;
  return table->find(*pid)->alive();
}

// A parent is collected before its children, so the reversal puts each child ahead of its parent.
// With root 10, children 11 and 12, and 13 below 11, the walk collects 11, 12, 13 and returns 13,
// 12, 11.
std::vector<std::uint32_t> descendants_deepest_first(const std::vector<platform::ProcessEntry>& table,
                                                     std::uint32_t root) {
  std::vector<std::uint32_t> collected;
  std::vector<std::uint32_t> stack{root};
  while (!stack.empty()) {
    std::uint32_t parent = stack.back();
    stack.pop_back();
    for (const auto& entry : table) {
      // Leaving out the root and pids already collected keeps the walk finite even when the parent
      // links form a loop.
      if (entry.parent != parent || entry.pid == root) continue;
      if (std::find(collected.begin(), collected.end(), entry.pid) != collected.end()) continue;
      collected.push_back(entry.pid);
      stack.push_back(entry.pid);
    }
  }
  std::reverse(collected.begin(), collected.end());
  return collected;
}

Status kill_orphaned_orchestrator_if_exists(const fs::path& metadata_path) {
  auto text = fs_util::read_file(metadata_path);
  if (!text) {
    log::info(log_target, "No orchestrators have been run previously.");
    return {};
  }
  auto record = parse_orchestrator_process_metadata(*text);
  // A record that does not parse names no process, so nothing is signalled and the call still
  // succeeds.
  if (!record) return {};

  auto table = platform::ProcessTable::open();
  if (!table) return failf("Unable to inspect processes: {}", table.error().message());
  table->refresh();

  auto pid = parse_pid(record->pid);
  // A pid text that parse_pid refuses is treated like a process that is gone.
  const platform::ProcessEntry* process = pid ? table->find(*pid) : nullptr;
  if (process == nullptr || !process->alive()) {
    log::debug(log_target,
               "Orchestrator metadata found, but not the orchestrator process. The process ID no longer belongs to us, "
               "it may have been shut down already.");
    return {};
  }
  if (process->group) log::debug(log_target, "Process found with name \"{}\", PGID: {}", process->name, *process->group);
  else log::debug(log_target, "Process found with name \"{}\", PGID: {}", process->name, "No process group ID (this is expected on Windows)");

  // The system may have given the pid to another program since the record was written, so a
  // different name ends the call without a signal.
  if (!os::is_valid_utf8(process->name) || process->name != record->name) return {};

  log::info(log_target, "Killing old orchestrator: {}", *pid);
  // The whole list is built from one reading of the table before the first signal, so a child that
  // gets a new parent when its own ends is still reached.
  for (std::uint32_t child : descendants_deepest_first(table->processes(), *pid)) {
    log::info(log_target, "Killing orchestrator child: {}", child);
    ::kill(static_cast<pid_t>(child), SIGTERM);
  }
  ::kill(static_cast<pid_t>(*pid), SIGTERM);
  // The signals only ask the processes to end; their exit is not awaited here.
  return {};
}

ShutdownOutcome sweep_previous_run(Clock& clock, const std::optional<fs::path>& data_dir) {
  std::optional<OrchestratorProcessMetadata> record;
  if (data_dir) {
    if (auto read = read_orchestrator_process_metadata_from_path(*data_dir)) record = std::move(*read);
  }
  // True only with a record. Without one no check can end the sweep early: the request is still
  // sent, and an accepted one is followed by all 30 pauses (3 s).
  auto gone = [&] { return record && !orchestrator_pid_exists(record->pid); };
  if (gone()) return ShutdownOutcome::AlreadyGone;

  if (request_orchestrator_stop(kStopPort, kSweepStopRequestTimeout) == StopRequestResult::accepted) {
    for (int poll = 0; poll < kSweepPolls; ++poll) {
      clock.sleep_blocking(kExitPollInterval);
      if (gone()) return ShutdownOutcome::Graceful;
    }
  }
  // Covers an exit after a request that was refused or got no answer, which had no polling.
  if (gone()) return ShutdownOutcome::AlreadyGone;

  // Without a data folder there is no record to find a process by, so the kill is left out.
  Status killed = data_dir ? kill_orphaned_orchestrator_if_exists(*data_dir / kProcessMetadataFile) : Status{};
  if (!killed) log::error(log_target, "Failed to kill orphaned orchestrator processes: {}", killed.error().message());
  else log::debug(log_target, "Successfully handled potential orphaned orchestrators.");
  return ShutdownOutcome::Killed;
}

asio::awaitable<void> shutdown_or_kill_orchestrator_if_exists(AppHandle& app) {
  std::optional<fs::path> data_dir;
  if (app.paths().data.empty()) {
    log::warn(log_target, "Unable to resolve the app data directory; looking for a previous orchestrator without its record.");
  } else {
    data_dir = app.paths().data;
    log::info(log_target, "appDataDir resolved to: {}", data_dir->string());
  }
  Clock& clock = app.clock();
  // The clock belongs to the application, which must outlive the work; the folder is copied into
  // it.
  auto work = [&clock, data_dir] { return sweep_previous_run(clock, data_dir); };  // named: see run_blocking
  try {
    auto outcome = co_await run_blocking(app.runtime().blocking_pool(), std::move(work));
    log::info(log_target, "Previous orchestrator shutdown: {}", to_string(outcome));
  } catch (const std::exception& e) {
    log::info(log_target, "Previous orchestrator shutdown: {}", e.what());
  }
}

}  // namespace corvanta::orchestrator
