// Two native commands about the orchestrator install: where the licence texts of the components
// inside the orchestrator lie, and saving new orchestrator settings with a restart on them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "orchestrator/env_file.hpp"

namespace corvanta {
class AppHandle;
}

namespace corvanta::orchestrator_update {

inline constexpr std::string_view licence_file_name = "THIRD_PARTY_LICENSES.txt";
// The copy packaged for unmanaged mode, below the resource folder.
inline constexpr std::string_view packaged_orchestrator_folder = "resources/orchestrator";

inline constexpr std::string_view no_packaged_orchestrator_text = "No locally packaged orchestrator";
inline constexpr std::string_view invalid_utf8_path_text = "path contains invalid UTF-8 characters";
inline constexpr std::string_view no_supervisor_text =
    "No supervisor is registered, so the saved settings cannot be applied until the app is restarted.";

// The licence file in `folder` when it is an existing regular file; otherwise the error
// "No third-party licence file at {path}".
Result<std::filesystem::path> licence_file_in(const std::filesystem::path& folder);

// Body of the native command get_orchestrator_licence_file. Managed: the install folder
// `orchestrator` under the orchestrator base folder; otherwise <resources>/resources/orchestrator.
// Answers the licence file's path as text. Errors: "No locally packaged orchestrator", "No
// third-party licence file at {path}", "Could not get app data dir", "path contains invalid
// UTF-8 characters".
Result<std::string> get_orchestrator_licence_file(const AppHandle& app, bool managed);
// The same in the mode the environment chooses.
Result<std::string> get_orchestrator_licence_file(const AppHandle& app);

// Body of the native command update_config_and_relaunch_orchestrator: stores `settings` in the
// orchestrator settings file, then asks the registered supervisor for a restart with the reason
// configChange and these settings (without waiting for it). Errors: the settings file's write
// failure (nothing is restarted), or, with the settings saved, "No supervisor is registered, so
// the saved settings cannot be applied until the app is restarted."
Status update_config_and_relaunch_orchestrator(AppHandle& app, const orchestrator::SettingsMap& settings);

}  // namespace corvanta::orchestrator_update
