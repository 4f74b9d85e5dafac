/*
 * Decides which base folder holds the install and moves whole installs in and out of use by
 * renaming folders inside it. An update puts the staged folder in place of the current one and
 * keeps the old one as the previous install, which restore_previous can bring back until
 * prune_installs deletes it. The folders present on disk are the only record of how far a swap
 * got, so the order of the steps matters. Run recover_interrupted_swap before a new swap, because
 * swap_in clears the previous install first, even when it is the only one left.
 */
#include "orchestrator_update/install_folders.hpp"

#include <cctype>

#include "orchestrator_update/update_path.hpp"
#include "base/app_handle.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator_update/installer_config.hpp"
#include "orchestrator_update/staging.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view T = install_folders_log_target;

// For " /opt/x\r" the first kept index is 1 and the last is 6, so 6 characters remain. Blank text
// gives an empty view; otherwise the result points into the argument.
std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Absolute on this host, or, on the Windows road, a drive path ("D:\\x", "D:/x") or a UNC path
// ("\\\\server\\share"), since that road's paths are Windows paths.
bool is_absolute_on(TargetOs os, std::string_view path) {
  if (std::filesystem::path(path).is_absolute()) return true;
  if (os != TargetOs::Windows) return false;
  auto separates = [](char c) { return c == '/' || c == '\\'; };
  // The separator after the colon is required because "D:x" is relative to the current folder of
  // that drive. The cast keeps isalpha defined for bytes above 0x7f.
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                     separates(path[2]);
  // The third character must not be a separator, so a run of three slashes is not taken for a
  // server name.
  const bool unc = path.size() >= 3 && separates(path[0]) && separates(path[1]) && !separates(path[2]);
  return drive || unc;
}

}  // namespace

Result<std::filesystem::path> get_orchestrator_directory(const AppHandle& app) {
  return get_orchestrator_directory(app, build_target_os);
}

// Fails only when the app has no data folder, which is checked first, even if a custom path is
// set. An unusable custom path falls back to that folder.
Result<std::filesystem::path> get_orchestrator_directory(const AppHandle& app, TargetOs os) {
  const auto& data = app.paths().data;
  if (data.empty()) return fail("Could not get app data dir");
  auto custom = read_installer_config(app).custom_orchestrator_path;
  // A blank value names no folder (it would be the working directory): the default holds.
  if (!custom || trim(*custom).empty()) {
    log::debug(T, "No custom orchestrator path in corvanta.ini. Using default orchestrator base dir: {}", data.string());
    return data;
  }
  const auto value = trim(*custom);
  if (!is_absolute_on(os, value)) {
    log::warn(T, "Ignoring the relative CustomOrchestratorPath {} in corvanta.ini. Using default orchestrator base dir: {}",
              quoted_text(value), data.string());
    return data;
  }
  std::filesystem::path base(value);
  log::info(T, "Loaded custom orchestrator directory from corvanta.ini: {}", base.string());
  return base;
}

namespace {

// Anything at the path, whatever it is; an error reading it counts as absent.
bool present(const fs::path& path) {
  std::error_code ec;
  // Does not follow links, so a dangling symbolic link still counts as present and gets cleared or
  // moved like a folder.
  auto st = fs::symlink_status(path, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

}  // namespace

// Blocks the calling thread during the pauses. The result is that of the last rename tried.
Status move_aside(const fs::path& from, const fs::path& to, Clock& clock, const FileOps& ops) {
  auto renamed = ops.rename(from, to);
  // Counts from 1 because the rename above was the first attempt: a limit of 3 would mean at most
  // three renames and two pauses.
  for (int attempt = 1; !renamed && attempt < move_aside_attempts; ++attempt) {
    log::warn(T, "Could not move the orchestrator install in use aside ({}); retrying", renamed.error().message());
    clock.sleep_blocking(move_aside_pause);
    renamed = ops.rename(from, to);
  }
  return renamed;
}

Status swap_in(const fs::path& base_dir, const fs::path& staged_dir, std::string_view manifest_json, Clock& clock,
               const FileOps& ops) {
  auto current = base_dir / install_folder_name;
  auto previous = base_dir / previous_install_name;
  // The name has to be free before the current install can take it, since a rename onto a folder
  // with contents fails.
  if (present(previous)) {
    if (auto removed = ops.remove_all(previous); !removed)
      return failf("clear previous install: {}", removed.error().message());
  }
  if (present(current)) {
    if (auto moved = move_aside(current, previous, clock, ops); !moved)
      return failf("move current install: {}", moved.error().message());
  }
  // A crash from here until the rename below leaves only the previous install, which the
  // next start renames back.
  if (auto renamed = ops.rename(staged_dir, current); !renamed) return failf("finish install: {}", renamed.error().message());
  // The new install is already in place here, so a failed manifest write is only logged and the
  // swap still succeeds.
  if (auto stored = ops.write_file(stored_manifest_path(current), manifest_json); !stored)
    log::warn(T, "Could not store the manifest of the installed orchestrator: {}", stored.error().message());
  return {};
}

// Runs swap_in on the blocking pool because its retries sleep. `staged` is taken by value and
// lives in the coroutine, which keeps the references in the lambda valid; `clock` and `ops` must
// outlive the call.
asio::awaitable<Result<SwapStats, UpdateError>> swap(StagedInstall staged, asio::thread_pool& blocking,
                                                     Clock& clock, const FileOps& ops) {
  auto work = [&staged, &clock, &ops]() -> Status {
    return swap_in(staged.base_dir, staged.staging_dir, staged.manifest_json, clock, ops);
  };
  std::optional<std::string> failure;
  // Exceptions from the task become the same kind of failure as an error Status, so the caller has
  // one error path.
  try {
    auto swapped = co_await run_blocking(blocking, std::move(work));
    if (!swapped) failure = swapped.error().message();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "the swap task failed";
  }
  if (failure) co_return std::unexpected(UpdateError::per_file_failed(fmt::format("swap in: {}", *failure)));
  (void)ops.remove_all(staged.objects_dir);  // a leftover objects folder only costs space
  co_return SwapStats{
      .elapsed = clock.now() - staged.started,
      .reused_files = staged.reused_files,
      .fetched_objects = staged.fetched_objects,
      .fetched_bytes = staged.fetched_bytes,
      .copied = staged.copied,
  };
}

Status restore_previous(const fs::path& base_dir, Clock& clock, const FileOps& ops) {
  auto current = base_dir / install_folder_name;
  auto previous = base_dir / previous_install_name;
  auto failed = base_dir / failed_install_name;
  // Checked before anything is touched, so without a previous install the current one stays as it
  // is.
  if (!present(previous)) return fail("no previous orchestrator install to restore");
  if (present(failed)) {
    if (auto removed = ops.remove_all(failed); !removed)
      return failf("clear failed install: {}", removed.error().message());
  }
  // The stored manifest describes the install being rolled back.
  forget_stored_manifest(current);
  if (present(current)) {
    if (auto moved = move_aside(current, failed, clock, ops); !moved)
      return failf("move failed install: {}", moved.error().message());
  }
  // If this rename fails or the process ends before it, the current install is absent and the
  // previous one present, which is the state that recover_interrupted_swap repairs.
  if (auto renamed = ops.rename(previous, current); !renamed)
    return failf("restore previous install: {}", renamed.error().message());
  (void)ops.remove_all(failed);  // cleared again by the next rollback or prune
  return {};
}

bool has_previous_install(const fs::path& base_dir) { return present(base_dir / previous_install_name); }

void recover_interrupted_swap(const fs::path& base_dir, const FileOps& ops) {
  auto current = base_dir / install_folder_name;
  auto previous = base_dir / previous_install_name;
  // Acts only on the gap between the two renames of a swap or a rollback. With a current install
  // present there is nothing to repair, whether or not a previous one exists.
  if (present(current) || !present(previous)) return;
  if (auto renamed = ops.rename(previous, current); !renamed) {
    log::error(T, "Could not restore the previous orchestrator install from {}: {}", previous.string(),
               renamed.error().message());
    return;
  }
  forget_stored_manifest(current);
  log::warn(T, "Restored the previous orchestrator install after an interrupted update");
}

// Also deletes the previous install, after which restore_previous has nothing to go back to; call
// it only once the current install is known to work.
void prune_installs(const fs::path& base_dir, const FileOps& ops) {
  auto current = base_dir / install_folder_name;
  std::vector<fs::path> candidates{
      base_dir / previous_install_name,
      base_dir / failed_install_name,
      base_dir / staging_objects_name,
      base_dir / (std::string(staging_objects_name) + std::string(background_suffix)),
  };
  std::error_code ec;
  // Folders are collected first and removed later, so the iterator does not walk a folder that is
  // changing. A missing versions folder sets ec and adds nothing.
  for (fs::directory_iterator it(base_dir / versions_folder_name, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, so that one unreadable entry is skipped without ending the walk.
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !type_ec) candidates.push_back(it->path());
  }
  for (const auto& candidate : candidates) {
    if (candidate == current || !present(candidate)) continue;
    if (auto removed = ops.remove_all(candidate); !removed) {
      log::warn(T, "Could not remove old orchestrator install {}: {}", candidate.string(), removed.error().message());
      // One folder that cannot be removed does not stop the others, and its stored manifest is
      // left alone.
      continue;
    }
    log::info(T, "Removed old orchestrator install {}", candidate.string());
    (void)ops.remove_all(stored_manifest_path(candidate));
  }
}

}  // namespace corvanta::orchestrator_update
