// Where the orchestrator installs the client manages live: the orchestrator base folder, which
// is the application's per-user data folder unless the installer settings name another.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace corvanta {
class AppHandle;
}

#include "orchestrator_update/target_os.hpp"

namespace corvanta::orchestrator_update {

inline constexpr std::string_view install_folders_log_target = "desktop::orchestrator_update::install_folders";

// The current install, below the base folder.
inline constexpr std::string_view install_folder_name = "orchestrator";

// The base folder: CustomOrchestratorPath of the installer settings, white space trimmed from
// both ends, when present, not blank and absolute; otherwise the application data folder. A
// relative value is refused with a warning (it would put installs, and what pruning deletes,
// under the working folder). On the Windows road a drive or UNC path is absolute too. Error:
// "Could not get app data dir".
Result<std::filesystem::path> get_orchestrator_directory(const AppHandle& app, TargetOs os);
// The same on this build's road.
Result<std::filesystem::path> get_orchestrator_directory(const AppHandle& app);

}  // namespace corvanta::orchestrator_update
