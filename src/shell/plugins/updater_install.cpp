/*
 * Unpacks a gzip'd tar into a hidden sibling of the install folder, checks what came out, and
 * swaps it in with two renames. Whatever can fail on the archive's content fails in the staging
 * folder, so the install folder is touched only by the renames at the end. The signature is not
 * looked at here: the bytes must have been verified before the call.
 */
#include "shell/plugins/updater_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <memory>

#include <fmt/format.h>

#include "base/log.hpp"
#include "orchestrator_update/install_target.hpp"

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view T = "desktop::shell::plugins::updater";

std::string with_suffix(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  return fmt::format("{}{}{}", prefix, dir.filename().string(), suffix);
}

// Only the gzip filter and the tar format are enabled, so another kind of archive fails to read.
// The reader works on the caller's bytes without copying them, so they must outlive it.
Status unpack(std::string_view archive, const fs::path& dest) {
  std::unique_ptr<struct archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK)
    return failf("the update archive cannot be read: {}", archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "unknown");
  struct archive_entry* entry = nullptr;
  // The first header is read here to tell an empty archive from a broken one; its result and entry
  // are then handed on, since reading again would skip that entry.
  int next = archive_read_next_header(reader.get(), &entry);
  if (next == ARCHIVE_EOF) return fail("the update archive is empty");
  if (auto written = orchestrator_update::write_entries_below(reader.get(), entry, next, dest); !written)
    return failf("the update archive cannot be unpacked: {}", written.error().message());
  return {};
}

}  // namespace

// For a folder "/opt/app" this gives "/opt/.app.update". Sharing the parent keeps the later rename
// within one file system, where it needs no copying.
fs::path update_staging_dir(const fs::path& install_dir) {
  return install_dir.parent_path() / with_suffix(install_dir, ".", ".update");
}

fs::path previous_install_dir(const fs::path& install_dir) {
  return install_dir.parent_path() / with_suffix(install_dir, "", ".previous");
}

Status install_update_archive(std::string_view archive, const fs::path& install_dir, std::string_view program_name,
                              const orchestrator_update::FileOps& ops) {
  const auto staging = update_staging_dir(install_dir);
  const auto previous = previous_install_dir(install_dir);
  // Leftovers of an interrupted run must go first, or their files would mix with the new
  // version's.
  CORVANTA_TRY_VOID(ops.remove_all(staging));
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return failf("cannot make {}: {}", staging.string(), ec.message());

  auto cleanup = [&] {
    if (auto removed = ops.remove_all(staging); !removed)
      log::warn(T, "could not remove {}: {}", staging.string(), removed.error().message());
  };
  if (auto unpacked = unpack(archive, staging); !unpacked) {
    cleanup();
    return unpacked;
  }
  const auto program = staging / program_name;
  // symlink_status does not follow links, so a symbolic link under the program's name is refused.
  // A missing file is simply not a regular one.
  if (!fs::is_regular_file(fs::symlink_status(program, ec)) || ::access(program.c_str(), X_OK) != 0) {
    cleanup();
    return failf("the update archive holds no program {}", program_name);
  }
  if (!fs::is_directory(fs::symlink_status(staging / "resources", ec))) {
    cleanup();
    return fail("the update archive holds no resources folder");
  }

  // Removed only once the new version has passed its checks, and before the rename, which cannot
  // replace a folder that has content.
  if (auto removed = ops.remove_all(previous); !removed) {
    cleanup();
    return failf("cannot remove the previous version {}: {}", previous.string(), removed.error().message());
  }
  if (auto moved = ops.rename(install_dir, previous); !moved) {
    cleanup();
    return failf("cannot move {} aside: {}", install_dir.string(), moved.error().message());
  }
  // Between the two renames nothing stands under the install folder's name, so a failure here must
  // move the old version back.
  if (auto placed = ops.rename(staging, install_dir); !placed) {
    if (auto back = ops.rename(previous, install_dir); !back)
      log::error(T, "could not move {} back into place: {}", previous.string(), back.error().message());
    cleanup();
    return failf("cannot move the new version into {}: {}", install_dir.string(), placed.error().message());
  }
  log::info(T, "installed the update into {}, the previous version kept as {}", install_dir.string(), previous.string());
  return {};
}

}  // namespace corvanta::shell::plugins
