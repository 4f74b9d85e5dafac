// Putting a new version of the program in place of the running one: the archive (a gzip'd tar of
// the install folder's contents: the program and its `resources/` folder) is unpacked into a
// hidden folder beside the install folder, then the install folder becomes "<folder>.previous"
// (an older one is removed first) and the unpacked folder takes its name. The running program
// keeps its open files; the next start runs the new one.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "orchestrator_update/file_ops.hpp"

namespace corvanta::shell::plugins {

// The folder the archive is unpacked into, and the one the install folder is kept as.
std::filesystem::path update_staging_dir(const std::filesystem::path& install_dir);
std::filesystem::path previous_install_dir(const std::filesystem::path& install_dir);

// Unpacks `archive` and swaps it in. Fails, leaving the install folder as it was, when the
// archive cannot be read, an entry would lie outside the folder, it holds no executable
// `program_name` or no `resources/` folder, or a rename fails (the first rename undone).
Status install_update_archive(std::string_view archive, const std::filesystem::path& install_dir,
                              std::string_view program_name,
                              const orchestrator_update::FileOps& ops = orchestrator_update::FileOps::real());

}  // namespace corvanta::shell::plugins
