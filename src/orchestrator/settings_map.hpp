// The orchestrator settings map: the environment handed to the orchestrator, built from the
// settings file, the settings a caller lays over it, the migrations, the proxy and the values
// of this launch. Every build also rewrites the settings file (without the per-launch values).
// Logs under `desktop::orchestrator::config`.
#pragma once

#include <optional>

#include "base/result.hpp"
#include "orchestrator/env_file.hpp"

namespace corvanta {
class AppHandle;
}

namespace corvanta::orchestrator {

inline constexpr const char* critical_task_results_error =
    "Critical: Cannot create task results directory - app cannot continue";

// The builder. Needs the managed orchestrator id and proxy settings. Fails only when the
// task-results folder cannot be made: the application is then asked to exit.
Result<SettingsMap> build_sidecar_config(SettingsMap settings, AppHandle& app);

// Loads the settings file, lays `settings` over it and builds the map. The Hugging Face token
// is kept in the keychain (huggingface_token.hpp) and added to the map from there.
Result<SettingsMap> load_orchestrator_config_file_and_proxy_by_ref(AppHandle& app,
                                                                   const std::optional<SettingsMap>& settings);

// Body of the native command of the same name (its optional argument userProvidedConfig): the
// same map with the Hugging Face token masked.
Result<SettingsMap> load_orchestrator_config_file_and_proxy(AppHandle& app, std::optional<SettingsMap> settings);

}  // namespace corvanta::orchestrator
