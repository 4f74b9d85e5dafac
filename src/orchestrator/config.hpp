// The orchestrator settings file: an env-file in the application's configuration folder, named
// after the environment, created from the default copy in the resources, merged with the
// environment's overrides from the resources outside production, and versioned by
// CONFIG_VERSION with a table of migrations. Logs under `desktop::orchestrator::config`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "orchestrator/env_file.hpp"

namespace corvanta {
class AppHandle;
}

namespace corvanta::orchestrator {

inline constexpr std::string_view config_log_target = "desktop::orchestrator::config";

// NEXT_PUBLIC_PYTHON_ENVIRONMENT when it is set, UTF-8 and not empty; otherwise "production".
// Read anew at every call.
std::string build_environment();

// "orchestrator.cfg" in production, otherwise "orchestrator-<environment>.cfg".
std::string get_config_filename();

// The settings file in the application's configuration folder, or nothing when that folder is
// not known.
std::optional<std::filesystem::path> get_config_file_path(const AppHandle& app);

// Loads the settings file: creates the folder, copies the default from
// <resources>/configs/orchestrator/orchestrator.cfg when the file is missing and, outside
// production, merges <resources>/configs/orchestrator/orchestrator-<environment>.cfg into the
// file first. Failures are logged; an unreadable file gives an empty map.
SettingsMap load_orchestrator_config_file(const AppHandle& app);

// The one rule on what the settings file keeps: never a proxy address of a launch (HTTP_PROXY,
// HTTPS_PROXY, ALL_PROXY in any letter case, which may carry the proxy's credentials) nor the
// proxy password (it lives in the keychain). Every writer of the file below leaves these names
// out, also where an older file still holds them.
bool is_kept_out_of_settings_file(std::string_view name);

// Stores `settings` in the file (each replacing the value under the same name, names in the
// letter case given), keeping every other setting but those kept out; the file is rewritten in EnvFile::write's
// sorted form. The Hugging Face token goes to the keychain instead (huggingface_token.hpp). Errors: "Could not resolve the orchestrator configuration path.",
// "Unable to read the orchestrator config at {path}: {error}",
// "Unable to write the orchestrator config at {path}: {error}".
Result<void> persist_orchestrator_settings(const AppHandle& app, const SettingsMap& settings);

// ---- Versions and migrations ----------------------------------------------------------------

// CONFIG_VERSION as an unsigned 16-bit decimal number (a leading "+" accepted); anything else,
// an empty text included, counts as 0.
std::uint16_t parse_config_version(std::string_view text);
// The CONFIG_VERSION of a settings map (0 when it holds none).
std::uint16_t read_config_version(const SettingsMap& settings);

struct Migration {
  std::string_view description;
  std::uint16_t version;
  void (*apply)(SettingsMap& settings);  // changes and logs the settings it sets or removes
};

// Every migration, in ascending order of version; the last is the current schema version.
std::span<const Migration> migrations();
std::uint16_t current_config_version();

// Applies, in order, every migration above `version` (the version read before migrating):
// sets CONFIG_VERSION to the migration's version, logs "Applying migration: {description}" and
// applies it. A map at the current version or above is returned unchanged.
SettingsMap migrate_config(SettingsMap settings, std::uint16_t version);

// ---- For the settings-map builder -----------------------------------------------------------

// The setting names of a map as logged: ["A", "B"] (values are never logged).
std::string setting_names(const SettingsMap& settings);

// Rewrites the settings file in the settings-map form (without the names kept out). When the configuration folder is not
// known, nothing is written or logged (and the result is success). Otherwise a map that cannot
// be serialised is logged as Error "Unable to serialize orchestrator config: {error}" and
// nothing is written; else Info "Updating orchestrator configuration file at {path}" is logged
// and the file replaced; a failed write is logged as Error "Unable to update orchestrator
// configuration file: {error}". Answers the serialisation or write error; the build goes on.
Result<void> write_back_settings_map(const AppHandle& app, const SettingsMap& settings);

}  // namespace corvanta::orchestrator
