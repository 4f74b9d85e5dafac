/*
 * Writes, checks and removes the marker file that ties the key item to one executable path. The
 * path is compared as plain text, so two spellings of the same file count as different
 * executables.
 */
#include "keys/trust_marker.hpp"

#include <sys/stat.h>

#include "base/fs_util.hpp"

namespace corvanta::keys {
namespace fs = std::filesystem;

std::string io_reason(const std::error_code& ec) { return fs_util::error_kind_name(ec); }

Status write_marker(const fs::path& marker_dir, const fs::path& executable) {
  std::error_code ec;
  fs::create_directories(marker_dir, ec);  // 0777 less the umask
  if (ec) return fail(io_reason(ec));
  auto written = fs_util::write_atomic(marker_dir / trust_marker_file, executable.string());
  if (!written) return fail(io_reason(written.error().code()));
  return {};
}

bool marker_trusts(const fs::path& marker_dir, const fs::path& executable) {
  auto content = fs_util::read_file(marker_dir / trust_marker_file);
  if (!content) {
    // Present but unreadable still counts as present, as its metadata can be read.
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link, even to a regular file, does not
    // count as a marker here.
    return fs::symlink_status(marker_dir / trust_marker_file, ec).type() == fs::file_type::regular;
  }
  // An empty file is a marker without a recorded path and matches every executable.
  return content->empty() || *content == executable.string();
}

Status forget_trust_before_plain_write(const fs::path& marker_dir) {
  std::error_code ec;
  fs::remove(marker_dir / trust_marker_file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail("ForgetTrust " + io_reason(ec));
  return {};
}

}  // namespace corvanta::keys
