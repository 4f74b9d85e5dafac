// Where the orchestrator installs the client manages live, and the file-system steps that
// replace one install by another so that a failed or interrupted replacement can be undone:
// the swap of a staged install, the rollback to the previous install, the repair of a swap
// that a crash interrupted, and the pruning of what is no longer needed. Every operation works
// on one base folder; only one install sequence runs at a time, so none takes a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "orchestrator_update/file_ops.hpp"
#include "orchestrator_update/manifest.hpp"
#include "orchestrator_update/staging.hpp"

namespace corvanta {
class AppHandle;
}

#include "orchestrator_update/target_os.hpp"

namespace corvanta::orchestrator_update {

inline constexpr std::string_view install_folders_log_target = "desktop::orchestrator_update::install_folders";

// The names below the base folder.
inline constexpr std::string_view install_folder_name = "orchestrator";             // the current install
inline constexpr std::string_view previous_install_name = "orchestrator.previous";  // what the last swap replaced
inline constexpr std::string_view failed_install_name = "orchestrator.failed";      // while a rollback runs
inline constexpr std::string_view staging_objects_name = "update-staging";
inline constexpr std::string_view versions_folder_name = "versions";

// The base folder: CustomOrchestratorPath of the installer settings, white space trimmed from
// both ends, when present, not blank and absolute; otherwise the application data folder. A
// relative value is refused with a warning (it would put installs, and what pruning deletes,
// under the working folder). On the Windows road a drive or UNC path is absolute too. Error:
// "Could not get app data dir".
Result<std::filesystem::path> get_orchestrator_directory(const AppHandle& app, TargetOs os);
// The same on this build's road.
Result<std::filesystem::path> get_orchestrator_directory(const AppHandle& app);

// What a swap reports: the staging run's figures and the time since it began.
struct SwapStats {
  Clock::steady::duration elapsed{};
  std::uint64_t reused_files = 0;
  std::uint64_t fetched_objects = 0;
  std::uint64_t fetched_bytes = 0;
  bool copied = false;
};

// Swaps a staged install in (`swap_in` on the blocking pool), then removes its objects folder.
// Errors: PerFileFailed "swap in: " + swap_in's text.
asio::awaitable<Result<SwapStats, UpdateError>> swap(StagedInstall staged, asio::thread_pool& blocking,
                                                     Clock& clock, const FileOps& ops = FileOps::real());

// Clears `orchestrator.previous`, moves `orchestrator` there, renames the staged folder to
// `orchestrator` and stores its manifest beside it. Errors: "clear previous install: {}",
// "move current install: {}", "finish install: {}". Blocking.
Status swap_in(const std::filesystem::path& base_dir, const std::filesystem::path& staged_dir,
               std::string_view manifest_json, Clock& clock, const FileOps& ops = FileOps::real());

// Renames `from` to `to`; a refused rename (a file of the install still held open) is retried
// 19 more times, 250 ms apart on `clock`, each with a warning. Answers the last rename's error.
Status move_aside(const std::filesystem::path& from, const std::filesystem::path& to, Clock& clock,
                  const FileOps& ops = FileOps::real());
inline constexpr int move_aside_attempts = 20;
inline constexpr std::chrono::milliseconds move_aside_pause{250};

// Puts `orchestrator.previous` back as `orchestrator`, through `orchestrator.failed`. Errors:
// "no previous orchestrator install to restore", "clear failed install: {}",
// "move failed install: {}", "restore previous install: {}".
Status restore_previous(const std::filesystem::path& base_dir, Clock& clock, const FileOps& ops = FileOps::real());

// Whether `orchestrator.previous` exists (anything at that path; an unreadable one counts as absent).
bool has_previous_install(const std::filesystem::path& base_dir);

// With `orchestrator` missing and `orchestrator.previous` present (a swap or rollback stopped
// between its renames), renames the previous install back and forgets its stored manifest.
// Logs what it did; never fails.
void recover_interrupted_swap(const std::filesystem::path& base_dir, const FileOps& ops = FileOps::real());

// Removes the previous and failed installs, both staging object folders and every folder
// under `versions`, with their stored manifests. Logs what it did; never fails.
void prune_installs(const std::filesystem::path& base_dir, const FileOps& ops = FileOps::real());

}  // namespace corvanta::orchestrator_update
