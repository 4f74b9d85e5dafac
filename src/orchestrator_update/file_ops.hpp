// The file-system operations that installing changes folders with: renames, whole-tree
// removals, hard links and the stored-manifest write. Every one goes through this table, so a
// test can make one of them fail (a file held open, a link across volumes) or stop the process
// right before it.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace corvanta::orchestrator_update {

struct FileOps {
  using Path = std::filesystem::path;

  // Each answers the system error as the failure's code() and its text as its message().
  std::function<Status(const Path& from, const Path& to)> rename;
  // Removes a path with everything below it; a path that does not exist is no error.
  std::function<Status(const Path& path)> remove_all;
  std::function<Status(const Path& from, const Path& to)> hard_link;
  // Replaces a file atomically (a temporary name in the same folder, then a rename).
  std::function<Status(const Path& path, std::string_view contents)> write_file;

  // The real file system.
  static const FileOps& real();
};

}  // namespace corvanta::orchestrator_update
