/*
 * Builds the progress reports of an orchestrator install and sends them to the windows. The
 * install code gets a payload from one of the functions in the launch_progress namespace and
 * passes it to emit_launch_progress_payload, which turns it into JSON, sends it and logs it.
 * Nothing is kept between reports, so the order and the rise of the percentage depend on the
 * caller.
 */
#include "orchestrator_update/launch_progress.hpp"

#include <exception>

#include <fmt/format.h>

#include "base/app_handle.hpp"
#include "base/log.hpp"

namespace corvanta::orchestrator_update {
namespace {

constexpr std::string_view T = launch_progress_log_target;

// The debug format quotes and escapes the text, so an empty value shows as Some("") and stays
// distinct from None.
std::string quoted_or_none(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({:?})", *value) : "None";
}

// done × scale ÷ total without overflowing on the way (done never exceeds total in practice).
std::uint64_t share(std::uint64_t done, std::uint64_t total, std::uint64_t scale) {
  // The division rounds down: 50 of 200 bytes at scale 90 gives 4500 / 200 = 22. A total of 0
  // would divide by zero, so callers choose their own answer for it first.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(done) * scale / total);
}

// Leaves error and stage unset; hashing and failed fill in theirs afterwards.
OrchestratorDownloadProgress make(std::string version, std::string architecture, std::uint64_t percentage,
                                  std::uint64_t done, std::uint64_t total) {
  OrchestratorDownloadProgress p;
  p.progress_percentage = percentage;
  p.total_bytes_downloaded = done;
  p.total_bytes = total;
  p.version = std::move(version);
  p.architecture = std::move(architecture);
  return p;
}

}  // namespace

// The ordered JSON type keeps the keys in the order they are assigned here.
nlohmann::ordered_json OrchestratorDownloadProgress::to_json() const {
  nlohmann::ordered_json j;
  j["progressPercentage"] = progress_percentage;
  j["totalBytesDownloaded"] = total_bytes_downloaded;
  j["totalBytes"] = total_bytes;
  j["version"] = version;
  j["architecture"] = architecture;
  // Both branches must be JSON values for the conditional to have one type.
  j["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  if (stage) j["stage"] = *stage;
  return j;
}

std::string OrchestratorDownloadProgress::debug() const {
  return fmt::format(
      "OrchestratorDownloadProgress {{ progress_percentage: {}, total_bytes_downloaded: {}, total_bytes: {}, "
      "version: {:?}, architecture: {:?}, error: {}, stage: {} }}",
      progress_percentage, total_bytes_downloaded, total_bytes, version, architecture, quoted_or_none(error),
      quoted_or_none(stage));
}

namespace launch_progress {

OrchestratorDownloadProgress begins(std::string version, std::string architecture) {
  return make(std::move(version), std::move(architecture), 0, 0, 0);
}

OrchestratorDownloadProgress per_file_download(std::string version, std::string architecture, std::uint64_t done,
                                               std::uint64_t total) {
  // With nothing to download the download's share counts as done, hence 90 and not 0.
  return make(std::move(version), std::move(architecture), total == 0 ? 90 : share(done, total, 90), done, total);
}

OrchestratorDownloadProgress hashing(std::string version, std::string architecture, std::uint64_t done,
                                     std::uint64_t total) {
  // Hashing uses the whole range up to 100, so a download report that follows can show a lower
  // figure; the stage tells the two apart.
  auto p = make(std::move(version), std::move(architecture), total == 0 ? 100 : share(done, total, 100), done, total);
  p.stage = std::string(checking_stage);
  return p;
}

OrchestratorDownloadProgress archive_download(std::string version, std::string architecture, std::uint64_t done,
                                              std::uint64_t total) {
  // A zero total gives 0 here, unlike the per-file case, so the bar does not jump ahead.
  return make(std::move(version), std::move(architecture), total == 0 ? 0 : share(done, total, 90), done, total);
}

// The byte counts are 0 even though the bar is full, so completion shows in the percentage alone.
OrchestratorDownloadProgress installed(std::string version, std::string architecture) {
  return make(std::move(version), std::move(architecture), 100, 0, 0);
}

OrchestratorDownloadProgress failed(std::string version, std::string architecture, std::string error) {
  auto p = make(std::move(version), std::move(architecture), 0, 0, 0);
  p.error = std::move(error);
  return p;
}

}  // namespace launch_progress

void emit_launch_progress_payload(AppHandle& app, const OrchestratorDownloadProgress& payload) {
  // The JSON is built inside the try as well, so a standard exception from either step is logged
  // and the install goes on.
  try {
    app.emit(launch_progress_event, payload.to_json());
  } catch (const std::exception& e) {
    log::error(T, "Failed to emit launch progress event: {}\n - Error: {}", payload.debug(), e.what());
    return;
  }
  log::debug(T, "Emitted launch progress event: {}", payload.debug());
}

}  // namespace corvanta::orchestrator_update
