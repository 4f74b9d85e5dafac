// The log upload: a copy of the live log, `for-upload.log` in the log folder, cut to its head and
// tail when the log is larger than 100 MiB, then posted as a multipart form to a pre-signed
// address through the user's proxy settings, and deleted once the server took it. Logs under
// `desktop::log_upload`; neither the address's query nor the form's values reach a log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.hpp"
#include "base/result.hpp"
#include "orchestrator/proxy.hpp"

namespace corvanta {
class AppHandle;
}

namespace corvanta::jobs {

inline constexpr std::string_view log_upload_log_target = "desktop::log_upload";
inline constexpr std::string_view upload_copy_name = "for-upload.log";
inline constexpr std::uint64_t cut_limit_bytes = 104'857'600;
inline constexpr std::size_t cut_head_lines = 50;
inline constexpr std::string_view truncation_banner = "-------Truncated Log ---------\n";

// prepare_log_file_upload: writes `for-upload.log` from the live log (from the newest rotated
// log when the live one is empty) and answers its size in bytes. Blocking.
Result<std::uint64_t> prepare_log_file_upload(const AppHandle& app);

// Writes the copy from the live log, cut when it is larger than the limit: its first 50 lines,
// the banner, then everything after the first line feed in its last `limit` bytes. Answers the
// copy's size.
Result<std::uint64_t> process_log_file(const std::filesystem::path& live, const std::filesystem::path& copy,
                                       std::uint64_t limit = cut_limit_bytes);

// Copies the newest rotated log (the greatest `Corvanta_*.log` name) whole; answers the bytes
// copied.
Result<std::uint64_t> try_upload_latest_rotated_log_file(const std::filesystem::path& log_dir,
                                                         const std::filesystem::path& copy);

struct LogUploadOptions {
  // An upload is bounded: a server that stops answering fails it instead of holding it forever.
  http::Timeouts timeouts{std::chrono::seconds(30), std::chrono::minutes(30)};
  // Trust this CA bundle instead of the system store (tests).
  std::optional<std::filesystem::path> ca_file;
};

// The fields of the pre-signed target, in the map's own order.
using UploadFields = std::map<std::string, std::string>;

// upload_log_file: posts the copy with the fields, then the file as the part "file"
// (text/plain, no file name); deletes the copy after a 2xx answer. Blocking: run it on the
// blocking pool.
Result<void> upload_log_file(const AppHandle& app, orchestrator::ManagedProxyConfig& proxy_config,
                             const std::string& upload_url, const UploadFields& upload_fields,
                             const LogUploadOptions& options = {});

// The address as a log line may show it: without its query and fragment (a pre-signed address
// carries its credential there) and without user name or password.
std::string loggable_url(std::string_view url);

}  // namespace corvanta::jobs
