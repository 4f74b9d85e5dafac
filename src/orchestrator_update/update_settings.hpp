// The values the update roads run with, handed down from the program's entry: the download
// server, the trusted key, the CA bundle, the road and the background check's delays. By
// default the build's; a development build lets the environment replace them at start.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "orchestrator_update/install_target.hpp"
#include "orchestrator_update/target_os.hpp"

namespace corvanta::orchestrator_update {

inline constexpr std::string_view download_server_variable = "CORVANTA_DOWNLOAD_SERVER";
inline constexpr std::string_view updater_pubkey_variable = "CORVANTA_UPDATER_PUBKEY";
inline constexpr std::string_view target_os_variable = "CORVANTA_TARGET_OS";
inline constexpr std::string_view first_check_variable = "CORVANTA_ORCHESTRATOR_UPDATE_FIRST_CHECK_SECS";
inline constexpr std::string_view check_period_variable = "CORVANTA_ORCHESTRATOR_UPDATE_PERIOD_SECS";

struct UpdateSettings {
  DownloadServer server;
  std::vector<std::string> trusted_keys;
  // None: the system store (and, in a development build, the extra CA bundle the entry made the
  // HTTP client trust).
  std::optional<std::filesystem::path> ca_file;
  TargetOs os = TargetOs::Linux;
  std::chrono::seconds first_check{600};
  std::chrono::seconds check_period{3600};
  std::string app_version;

  // The build's values: CORVANTA_DOWNLOAD_HOST over HTTPS, the key line of
  // CORVANTA_UPDATER_PUBKEY, the system store, CORVANTA_TARGET_OS, 600 s and 3600 s.
  static UpdateSettings of_build();
};

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// A download server address: "https://host[:port]" (or http), nothing after the authority but
// an optional "/".
Result<DownloadServer> parse_download_server(std::string_view text);

// Lays the environment's values over `settings` when `allowed` (a development build); each
// replacement is logged at warn, each refused value at warn with its reason, the default kept.
// Empty variables count as unset.
void replace_from_environment(UpdateSettings& settings, bool allowed, const EnvironmentLookup& env);

// Managed state: the values of this run, registered once by the entry.
struct ManagedUpdateSettings {
  UpdateSettings value;
};

}  // namespace corvanta::orchestrator_update
