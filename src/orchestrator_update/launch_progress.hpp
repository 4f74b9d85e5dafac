// What the web interface is told while an orchestrator version is installed before its launch:
// the payload of the `LAUNCH_PROGRESS` event and the moments of the install that report it.
// Downloads fill the bar to 90; the installed report sets it to 100.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanta {
class AppHandle;
}

namespace corvanta::orchestrator_update {

inline constexpr std::string_view launch_progress_event = "LAUNCH_PROGRESS";
inline constexpr std::string_view launch_progress_log_target = "desktop::orchestrator_update::launch_progress";
// The stage of a report made while the current install's files are hashed for reuse.
inline constexpr std::string_view checking_stage = "checking";

struct OrchestratorDownloadProgress {
  std::uint64_t progress_percentage = 0;
  std::uint64_t total_bytes_downloaded = 0;
  std::uint64_t total_bytes = 0;
  std::string version;
  std::string architecture;
  std::optional<std::string> error;
  std::optional<std::string> stage;

  // The event's JSON object: every key but `stage` always present, `error` null when unset.
  nlohmann::ordered_json to_json() const;
  // The log form: the type name and each field with its value.
  std::string debug() const;

  friend bool operator==(const OrchestratorDownloadProgress&, const OrchestratorDownloadProgress&) = default;
};

// The payloads of the moments of an install, for a target `version` on `architecture`.
namespace launch_progress {
// An install of a target begins, and the full archive's download begins.
OrchestratorDownloadProgress begins(std::string version, std::string architecture);
// A per-file install downloaded `done` of `total` bytes (90 when the total is 0).
OrchestratorDownloadProgress per_file_download(std::string version, std::string architecture, std::uint64_t done,
                                               std::uint64_t total);
// A per-file install hashed `done` of `total` bytes of the current install (100 when 0).
OrchestratorDownloadProgress hashing(std::string version, std::string architecture, std::uint64_t done,
                                     std::uint64_t total);
// The full archive's download reached `done` of `total` (> 0) bytes.
OrchestratorDownloadProgress archive_download(std::string version, std::string architecture, std::uint64_t done,
                                              std::uint64_t total);
// The target has been installed.
OrchestratorDownloadProgress installed(std::string version, std::string architecture);
// The install ended with `error`.
OrchestratorDownloadProgress failed(std::string version, std::string architecture, std::string error);
}  // namespace launch_progress

// Emits `LAUNCH_PROGRESS` to every window and logs it at debug; a failure to emit is logged at
// error and dropped.
void emit_launch_progress_payload(AppHandle& app, const OrchestratorDownloadProgress& payload);

}  // namespace corvanta::orchestrator_update
