// The cache-encryption switch that the web interface reports (its enableCacheEncryption
// feature flag), kept in a small file so it is known before the interface has loaded, and
// applied to the orchestrator's environment at every spawn.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "orchestrator/env_file.hpp"

namespace corvanta {
class AppHandle;
}

namespace corvanta::keys {

inline constexpr const char* cache_encryption_flag_file = "cache-encryption-flag";
inline constexpr const char* cache_encryption_setting = "CORVANTA_CACHE_ENCRYPTION_ENABLED";

// True only when the flag file in `local_data_dir` holds exactly "true" (surrounding white
// space aside); a missing, unreadable or different file means off.
bool flag_is_on(const std::filesystem::path& local_data_dir);

// Sets CORVANTA_CACHE_ENCRYPTION_ENABLED="true" when `on`; otherwise leaves the map as it is.
orchestrator::SettingsMap apply_flag(orchestrator::SettingsMap settings, bool on);

// Body of the native command: records the flag when it changed. The file is replaced
// atomically, so an orchestrator starting meanwhile reads the old value or the new one.
Status set_cache_encryption_flag(const AppHandle& app, bool enabled);

}  // namespace corvanta::keys
