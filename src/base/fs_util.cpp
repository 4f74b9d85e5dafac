/*
 * Wraps POSIX file calls so that failures come back as values with the system's error text and
 * code. An atomic write puts the contents in a temporary file beside the target, flushes it to
 * disk and renames it over the target, so readers see either the old file or the new one.
 */
#include "base/fs_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace corvanta::fs_util {

// Reads errno, which a later call may overwrite, so it has to be called straight after the
// failure.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::unexpected<Error> io_failure(std::error_code ec) { return std::unexpected(Error(ec.message(), ec)); }

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(last_error());
    }
    // write may take fewer bytes than it was given; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status write_atomic(const fs::path& path, std::string_view contents,
                    std::optional<fs::perms> mode) {
  static std::atomic<unsigned> counter{0};
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // It shares the target's folder because rename cannot cross file systems. The process id and the
  // counter keep concurrent writers from using the same name.
  fs::path tmp = dir / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), counter++);

  auto bits = static_cast<mode_t>(mode.value_or(fs::perms(0644)));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, bits);
  if (fd < 0) return io_failure(last_error());
  auto written = write_all(fd, contents);
  // The umask narrows the mode given to open: 0666 under umask 022 creates 0644. fchmod sets the
  // exact bits.
  if (written && ::fchmod(fd, bits) != 0) written = io_failure(last_error());
  // Flushed before the rename, so that after a crash the target's name does not lead to contents
  // that never reached the disk.
  if (written && ::fsync(fd) != 0) written = io_failure(last_error());
  // The descriptor is closed on every path, but an error from close counts only if nothing failed
  // earlier.
  if (::close(fd) != 0 && written) written = io_failure(last_error());
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved before unlink, which may change errno.
    auto ec = last_error();
    ::unlink(tmp.c_str());
    return io_failure(ec);
  }
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_failure(last_error());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      return io_failure(ec);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status create_dirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return io_failure(ec);
  return {};
}

std::string error_kind_name(const std::error_code& ec) {
  // The numbers below are errno values only in these two categories; in another one the same
  // number means something else.
  if (ec.category() != std::generic_category() && ec.category() != std::system_category()) return "Other";
  switch (ec.value()) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case EINTR: return "Interrupted";
    case ENOSPC: return "StorageFull";
    case EROFS: return "ReadOnlyFilesystem";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EBUSY: return "ResourceBusy";
    case EWOULDBLOCK: return "WouldBlock";
    case EPIPE: return "BrokenPipe";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EADDRINUSE: return "AddrInUse";
    case EXDEV: return "CrossesDevices";
    case ENAMETOOLONG: return "InvalidFilename";
    default: return "Other";
  }
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace corvanta::fs_util
