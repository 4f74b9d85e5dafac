// The signed release feed that lets the per-file roads (Windows, Linux) move beyond the pinned
// baseline: its format, its fetch with the signature and the replay check, the choice of a
// version, and the feed state that remembers the highest sequence seen and the versions that
// failed to confirm.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "base/semver.hpp"
#include "orchestrator_update/installer_config.hpp"
#include "orchestrator_update/target_os.hpp"

namespace corvanta::orchestrator_update {

class UpdateClient;

inline constexpr std::string_view feed_log_target = "desktop::orchestrator_update::feed";
inline constexpr std::string_view feed_state_file_name = "orchestrator_feed_state.json";
inline constexpr std::string_view feed_comment_prefix = "corvanta-orchestrator-feed ";
inline constexpr std::chrono::seconds feed_request_timeout{10};

struct FeedRelease {
  std::string version;
  std::string min_desktop;
  std::vector<std::string> builds;
  std::string promoted_at;
  bool yanked = false;
};

struct Feed {
  std::uint64_t sequence = 0;
  std::vector<FeedRelease> releases;
};

// The strict reader (a key given twice refused; missing required keys: "missing field `...`").
Result<Feed> parse_feed(std::string_view json);

enum class Source { Baseline, Feed };
std::string_view source_name(Source source);  // "baseline", "feed"
std::optional<Source> source_named(std::string_view name);

struct Choice {
  SemVer version;
  Source source = Source::Baseline;
};

struct FeedError {
  enum class Kind { Unavailable, Rejected };
  Kind kind = Kind::Unavailable;
  std::string text;

  static FeedError unavailable(std::string text) { return {Kind::Unavailable, std::move(text)}; }
  static FeedError rejected(std::string text) { return {Kind::Rejected, std::move(text)}; }
  // "orchestrator feed unavailable: {}", "orchestrator feed rejected: {}"
  std::string display() const;
};

struct NotModified {};
struct Fetched {
  Feed feed;
  std::optional<std::string> etag;
};
using FeedFetch = std::variant<NotModified, Fetched>;

// The feed's path below the download server for a road and channel:
// "<os>/orchestrator/releases.json" and "<os>/orchestrator/candidate/releases.json", <os> the
// road's build-info name, so a release offered to one road is never offered to another.
std::string feed_path(TargetOs os, FeedChannel channel);

// The sequence of a feed signature's trusted comment ("corvanta-orchestrator-feed <n>").
Result<std::uint64_t, FeedError> signed_sequence(std::string_view signature_text);

// Fetches the feed at `url` and its signature at `url` + ".minisig", verifies it, and refuses a
// sequence below `lowest_sequence`. A 304 to `etag` answers NotModified without the signature.
asio::awaitable<Result<FeedFetch, FeedError>> fetch_feed(const UpdateClient& client, std::string url,
                                                         std::vector<std::string> trusted_keys,
                                                         std::uint64_t lowest_sequence, std::optional<std::string> etag,
                                                         std::chrono::milliseconds timeout = feed_request_timeout);

// The greatest release published for `build` that this app may run, above the baseline and not
// failed; else the baseline.
Choice choose_version(const Feed* feed, const SemVer& app_version, std::string_view build, const SemVer& baseline,
                      const std::vector<SemVer>& failed_versions);

// `orchestrator_feed_state.json` in the base folder.
struct FeedState {
  std::uint64_t sequence = 0;
  std::vector<SemVer> failed_versions;

  // A missing file gives the default silently; an unreadable one is logged and gives it too.
  static FeedState read(const std::filesystem::path& base_dir);
  // Pretty-printed (two spaces, no final newline) through "<name>.partial" and a rename.
  Status write(const std::filesystem::path& base_dir) const;
  // Keeps the greater of the stored and the given sequence.
  static Status record_sequence(const std::filesystem::path& base_dir, std::uint64_t sequence);
  // Adds a version that failed to confirm (once).
  static Status record_failed_version(const std::filesystem::path& base_dir, const SemVer& version);
};

}  // namespace corvanta::orchestrator_update
