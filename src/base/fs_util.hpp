// File helpers shared by every module: atomic replacement of files that others read back,
// whole-file reads, and the names of I/O error kinds as failure texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/result.hpp"

namespace corvanta::fs_util {

namespace fs = std::filesystem;

// Failures carry the system error as their code() and its text as their message().

// Writes `contents` to a temporary name in the same folder, flushes it to disk and renames it
// over `path`, so a reader sees the old file or the new one, never a part. `mode` sets the
// permission bits of the new file (default 0644).
Status write_atomic(const fs::path& path, std::string_view contents,
                    std::optional<fs::perms> mode = std::nullopt);

// Reads a whole file.
Result<std::string> read_file(const fs::path& path);

// Creates a folder with all its parents (an existing folder is success).
Status create_dirs(const fs::path& path);

// An open file descriptor, closed when it goes (-1: none).
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The failure of a system call: the error's text as message(), the error as code().
std::unexpected<Error> io_failure(std::error_code ec);
// errno as an error code.
std::error_code last_error();
// Writes all of `data` to an open file descriptor (short writes and interruptions retried).
Status write_all(int fd, std::string_view data);

// The kind of an I/O failure as one word: "NotFound", "PermissionDenied", "AlreadyExists",
// "InvalidInput", "TimedOut", "Interrupted", "StorageFull", "Other" ...
std::string error_kind_name(const std::error_code& ec);

}  // namespace corvanta::fs_util
