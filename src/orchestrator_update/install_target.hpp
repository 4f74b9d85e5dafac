// Making one orchestrator version the current install: per file from its signed manifest on
// the Windows and Linux roads (falling back to the full archive), from the full archive on the
// macOS road. Nothing of a version is used before its manifest's signature has been checked,
// and an archive is unpacked only once it matches the manifest's record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "orchestrator_update/feed.hpp"
#include "orchestrator_update/file_ops.hpp"
#include "orchestrator_update/target_os.hpp"

struct archive;
struct archive_entry;

namespace corvanta {
class AppHandle;
}

namespace corvanta::orchestrator_update {

class UpdateClient;
class Cancellation;

inline constexpr std::string_view install_log_target = "desktop::orchestrator_update::install";
inline constexpr std::string_view archive_file_name = "corvanta_orchestrator.zip";
inline constexpr std::string_view installed_record_name = "current_orchestrator_metadata.json";

// The names this build publishes and fetches under: `os` from the road ("windows", "macos",
// "linux") and `arch` from the processor.
struct OrchestratorBuildInfo {
  std::string os;
  std::string arch;

  static OrchestratorBuildInfo create(TargetOs os);
};

// The download server: scheme, host and port ("https", "downloads.corvanta.ai", none).
struct DownloadServer {
  std::string scheme = "https";
  std::string host;
  std::optional<std::uint16_t> port;

  // "<scheme>://<host>[:<port>]/<path>"
  std::string url(std::string_view path) const;
};

// Rust-like debug form of a duration: "1s", "1.5s", "250ms", "12µs".
std::string debug_duration(Clock::steady::duration d);

// What the steps of one install sequence share.
struct StartupContext {
  AppHandle* app = nullptr;
  std::shared_ptr<const UpdateClient> client;
  OrchestratorBuildInfo build;
  TargetOs os = TargetOs::Linux;
  std::string baseline;
  DownloadServer server;
  std::vector<std::string> trusted_keys;
  std::filesystem::path base_dir;
  asio::thread_pool* blocking = nullptr;
  std::shared_ptr<Cancellation> cancel;  // raised when the app shuts down
  FileOps file_ops = FileOps::real();    // how install folders are renamed and removed

  std::filesystem::path installed_record() const { return base_dir / installed_record_name; }
  std::filesystem::path archive_path() const { return base_dir / archive_file_name; }
  std::filesystem::path install_dir() const;
  std::filesystem::path executable() const;  // corvanta_orchestrator(.exe on the Windows road)

  std::string manifest_url(std::string_view version) const;
  std::string objects_url() const;
  std::string archive_url(std::string_view version) const;
};

struct InstallTarget {
  std::string version;
  Source source = Source::Baseline;
  bool required = true;  // no usable install could serve instead
};

// Installs the target. True: it is now the current install. False: nothing was installed and
// the current install is to be launched. The installed-version record is removed before the
// install folder is replaced; the caller writes it once the install succeeded.
asio::awaitable<Result<bool>> install_target(const StartupContext& context, InstallTarget target);

// Writes the entries of an open archive below `dest`, from `entry` (just read; `next` is what
// reading it answered) to the end, with libarchive's secure extraction: no absolute paths, no
// "..", nothing written through a symbolic link. Answers the reason of the first failure.
Status write_entries_below(struct archive* reader, struct archive_entry* entry, int next,
                           const std::filesystem::path& dest);

// Unpacks the archive below the base folder (its top folder is the install folder) with
// libarchive's secure extraction: no absolute paths, no "..", nothing written through a
// symbolic link. Every failure is logged, reported as a launch-progress error and answered.
Status extract_orchestrator(const std::filesystem::path& archive, const std::filesystem::path& base_dir,
                            AppHandle& app, const std::string& arch, const std::string& version);

}  // namespace corvanta::orchestrator_update
