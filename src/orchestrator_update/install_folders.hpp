// Where the orchestrator installs the client manages live: the orchestrator base folder, which
// is the application's per-user data folder unless the installer settings name another.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace corvanta {
class AppHandle;
}

namespace corvanta::orchestrator_update {

inline constexpr std::string_view install_folders_log_target = "desktop::orchestrator_update::install_folders";

// The current install, below the base folder.
inline constexpr std::string_view install_folder_name = "orchestrator";

// The base folder: CustomOrchestratorPath of the installer settings, white space trimmed from
// both ends and used as it stands, when present and not blank; otherwise the application data
// folder. Error:
// "Could not get app data dir".
Result<std::filesystem::path> get_orchestrator_directory(const AppHandle& app);

}  // namespace corvanta::orchestrator_update
