/*
 * Fills the table of file-system operations with the standard library's calls and the atomic write
 * helper. Errors come back as a Status, through the overloads that take an error code instead of
 * throwing.
 */
#include "orchestrator_update/file_ops.hpp"

#include "base/fs_util.hpp"

namespace corvanta::orchestrator_update {
namespace {

Status outcome(std::error_code ec) {
  if (ec) return fs_util::io_failure(ec);
  return {};
}

}  // namespace

// The table is built once, on the first call, and lives until the program ends, so callers may
// keep the reference.
const FileOps& FileOps::real() {
  static const FileOps ops{
      .rename =
          [](const Path& from, const Path& to) {
            std::error_code ec;
            std::filesystem::rename(from, to, ec);
            return outcome(ec);
          },
      .remove_all =
          [](const Path& path) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
            return outcome(ec);
          },
      .hard_link =
          [](const Path& from, const Path& to) {
            std::error_code ec;
            std::filesystem::create_hard_link(from, to, ec);
            return outcome(ec);
          },
      .write_file = [](const Path& path, std::string_view contents) { return fs_util::write_atomic(path, contents); },
  };
  return ops;
}

}  // namespace corvanta::orchestrator_update
