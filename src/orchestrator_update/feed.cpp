/*
 * Turns a signed JSON document from the update server into the choice of a version to install.
 * fetch_feed requests the document and its signature, checks both and answers the parsed releases,
 * from which choose_version picks one or falls back to the baseline. FeedState keeps on disk the
 * two facts these steps need from earlier runs: a sequence to serve as fetch_feed's lower bound
 * and the failed versions that choose_version skips. The functions do not pass these values to
 * each other, so the caller has to read the state, hand it in and record the outcome.
 */
#include "orchestrator_update/feed.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "orchestrator_update/signature.hpp"
#include "orchestrator_update/strict_json.hpp"
#include "orchestrator_update/update_client.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
constexpr std::string_view T = feed_log_target;

// The pointer leads into `object`, which must outlive it. A key holding null counts as found and
// then fails the caller's type check.
Result<const json*> required(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return failf("missing field `{}`", key);
  return &*it;
}

Result<std::string> text_at(const json& object, const char* key) {
  const json* v = CORVANTA_TRY(required(object, key));
  if (!v->is_string()) return failf("invalid type for `{}`: expected a string", key);
  return v->get<std::string>();
}

// Stops at the first missing or wrongly typed field, and parse_feed passes that failure on, so one
// malformed release refuses the whole feed. Versions stay plain text here; one that is not valid
// SemVer is only skipped later, by choose_version.
Result<FeedRelease> parse_release(const json& value) {
  if (!value.is_object()) return fail("invalid type for a release: expected an object");
  FeedRelease release;
  release.version = CORVANTA_TRY(text_at(value, "version"));
  release.min_desktop = CORVANTA_TRY(text_at(value, "minDesktop"));
  const json* builds = CORVANTA_TRY(required(value, "builds"));
  if (!builds->is_array()) return fail("invalid type for `builds`: expected a sequence");
  for (const auto& b : *builds) {
    if (!b.is_string()) return fail("invalid type in `builds`: expected a string");
    release.builds.push_back(b.get<std::string>());
  }
  release.promoted_at = CORVANTA_TRY(text_at(value, "promotedAt"));
  // Optional, unlike the other fields: an absent key leaves the default false, but null or the
  // string "true" is an error.
  if (auto it = value.find("yanked"); it != value.end()) {
    if (!it->is_boolean()) return fail("invalid type for `yanked`: expected a boolean");
    release.yanked = it->get<bool>();
  }
  return release;
}

// Bytes of 0x80 and above fail whether char is signed (they are negative) or unsigned (they exceed
// 0x7e). Tab passes; DEL and the other control characters do not.
bool visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

std::string http_error_text(const http::Response& r) { return fmt::format("HTTP status {}", r.status_text()); }

}  // namespace

Result<Feed> parse_feed(std::string_view text) {
  const json document = CORVANTA_TRY(parse_strict_json(text));
  if (!document.is_object()) return fail("invalid type: expected an object");
  Feed feed;
  const json* sequence = CORVANTA_TRY(required(document, "sequence"));
  // The second test admits a non-negative number that is held as a signed integer. 7 passes, while
  // -1, 7.0 and "7" are refused.
  if (!sequence->is_number_unsigned() && !(sequence->is_number_integer() && sequence->get<std::int64_t>() >= 0))
    return fail("invalid type for `sequence`: expected an unsigned integer");
  feed.sequence = sequence->get<std::uint64_t>();
  const json* releases = CORVANTA_TRY(required(document, "releases"));
  if (!releases->is_array()) return fail("invalid type for `releases`: expected a sequence");
  // An empty array is valid and gives a feed from which choose_version can only answer the
  // baseline.
  for (const auto& r : *releases) feed.releases.push_back(CORVANTA_TRY(parse_release(r)));
  return feed;
}

std::string_view source_name(Source source) { return source == Source::Feed ? "feed" : "baseline"; }

// The inverse of source_name; the match is exact, including case.
std::optional<Source> source_named(std::string_view name) {
  if (name == "feed") return Source::Feed;
  if (name == "baseline") return Source::Baseline;
  return std::nullopt;
}

std::string FeedError::display() const {
  return fmt::format("orchestrator feed {}: {}", kind == Kind::Unavailable ? "unavailable" : "rejected", text);
}

std::string feed_path(TargetOs os, FeedChannel channel) {
  return fmt::format("{}/orchestrator/{}releases.json", target_os_name(os),
                     channel == FeedChannel::candidate() ? "candidate/" : "");
}

// Only reads the number and does not check the signature. The result is a claim until fetch_feed
// has verified the signature with this number in the expected comment and compared it with the
// feed's own sequence.
Result<std::uint64_t, FeedError> signed_sequence(std::string_view signature_text) {
  auto signature = parse_minisign_signature(signature_text);
  if (!signature) return std::unexpected(FeedError::rejected("unreadable signature: " + signature.error().message()));
  // A view into `signature`, which has to stay alive while the comment and the number cut from it
  // are in use.
  std::string_view comment = signature->trusted_comment;
  auto not_a_feed = [&] { return std::unexpected(FeedError::rejected(fmt::format("signature is for {:?}, not a feed", comment))); };
  if (!comment.starts_with(feed_comment_prefix)) return not_a_feed();
  std::string_view number = comment.substr(feed_comment_prefix.size());
  // One plus sign is tolerated: "+7" gives 7, while "++7", "-7" and an empty number fail the digit
  // test below.
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return not_a_feed();
  std::uint64_t value = 0;
  for (char c : number) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161, digit 5 passes and
    // gives exactly UINT64_MAX, while digit 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return not_a_feed();
    value = value * 10 + digit;
  }
  return value;
}

// Transport failures and HTTP 4xx or 5xx answers end as Unavailable, failed checks of the content
// as Rejected. `client` is held by reference across the suspensions and must outlive the call; the
// other arguments are copies owned by the coroutine.
asio::awaitable<Result<FeedFetch, FeedError>> fetch_feed(const UpdateClient& client, std::string url,
                                                         std::vector<std::string> trusted_keys,
                                                         std::uint64_t lowest_sequence, std::optional<std::string> etag,
                                                         std::chrono::milliseconds timeout) {
  auto unavailable = [](const std::string& where, const std::string& why) {
    return std::unexpected(FeedError::unavailable(fmt::format("{}: {}", where, why)));
  };
  auto rejected = [](std::string why) { return std::unexpected(FeedError::rejected(std::move(why))); };

  auto request = client.request(url);
  // The connect limit is only ever lowered: with a timeout of 10 s, a limit of 30 s becomes 10 s
  // and one of 5 s stays. The signature request below gets a full timeout of its own.
  request.timeouts.connect = std::min(request.timeouts.connect, timeout);
  request.timeouts.total = timeout;
  if (etag) request.headers.emplace_back("If-None-Match", *etag);
  auto answer = co_await client.send(std::move(request));
  if (!answer) co_return unavailable(url, answer.error().message());
  // Has to come before the body is used, since a 304 carries none.
  if (answer->status == 304) co_return FeedFetch{NotModified{}};
  if (answer->status >= 400 && answer->status <= 599) co_return unavailable(url, http_error_text(*answer));
  std::optional<std::string> new_etag = answer->header("ETag");
  // An unusable tag is dropped without failing the fetch; the result then simply has no tag.
  if (new_etag && !visible_ascii(*new_etag)) new_etag.reset();
  std::string body = std::move(answer->body);

  auto signature_url = url + ".minisig";
  auto signature_request = client.request(signature_url);
  signature_request.timeouts.connect = std::min(signature_request.timeouts.connect, timeout);
  signature_request.timeouts.total = timeout;
  auto signature = co_await client.send(std::move(signature_request));
  if (!signature) co_return unavailable(signature_url, signature.error().message());
  if (signature->status >= 400 && signature->status <= 599) co_return unavailable(signature_url, http_error_text(*signature));
  if (!os::is_valid_utf8(signature->body))
    co_return unavailable(signature_url, "error decoding response body: stream did not contain valid UTF-8");

  auto sequence = signed_sequence(signature->body);
  if (!sequence) co_return std::unexpected(sequence.error());
  // Verifies the raw bytes before any JSON is read, so parse_feed below sees only text whose
  // signature matched.
  auto verified = verify_signature(body, signature->body, trusted_keys, fmt::format("{}{}", feed_comment_prefix, *sequence));
  if (!verified) co_return rejected(verified.error().message());
  auto feed = parse_feed(body);
  if (!feed) co_return rejected(fmt::format("parse: {}", feed.error().message()));
  // Ties the signed comment to the body: a feed that says 11 under a signature for 12 is rejected.
  if (feed->sequence != *sequence)
    co_return rejected(fmt::format("feed says sequence {} but is signed for {}", feed->sequence, *sequence));
  // An equal sequence is accepted, so the same feed can be fetched again: with 7 already seen, 7
  // passes and 6 is rejected.
  if (feed->sequence < lowest_sequence)
    co_return rejected(fmt::format("feed is at sequence {}, older than {} already seen", feed->sequence, lowest_sequence));
  co_return FeedFetch{Fetched{std::move(*feed), std::move(new_etag)}};
}

// A release that fails a test is skipped, not reported. With baseline 1.2.0, releases 1.3.0 and
// 1.4.0 that otherwise qualify, and 1.4.0 among the failed versions, the answer is 1.3.0 from the
// feed.
Choice choose_version(const Feed* feed, const SemVer& app_version, std::string_view build, const SemVer& baseline,
                      const std::vector<SemVer>& failed_versions) {
  Choice choice{baseline, Source::Baseline};
  if (feed == nullptr) return choice;
  std::optional<SemVer> best;
  for (const auto& release : feed->releases) {
    if (release.yanked) continue;
    if (std::find(release.builds.begin(), release.builds.end(), build) == release.builds.end()) continue;
    auto min_desktop = SemVer::parse(release.min_desktop);
    if (!min_desktop || *min_desktop > app_version) continue;
    auto version = SemVer::parse(release.version);
    // Strictly greater, so a release equal to the baseline leaves the source as Baseline.
    if (!version || !(*version > baseline)) continue;
    if (std::find(failed_versions.begin(), failed_versions.end(), *version) != failed_versions.end()) continue;
    // Build metadata ranks equal; the first listed of two such versions stays.
    if (!best || *version > *best) best = std::move(*version);
  }
  if (best) choice = {std::move(*best), Source::Feed};
  return choice;
}

FeedState FeedState::read(const fs::path& base_dir) {
  auto path = base_dir / feed_state_file_name;
  std::error_code ec;
  // Only a definite absence returns silently; if the check itself fails, the read below is tried
  // and reports the reason.
  if (!fs::exists(path, ec) && !ec) return {};
  auto ignore = [&path](const std::string& why) {
    log::warn(T, "Ignoring unreadable {}: {}", path.string(), why);
    return FeedState{};
  };
  auto text = fs_util::read_file(path);
  if (!text) return ignore(text.error().message());
  auto document = parse_strict_json(*text);
  if (!document) return ignore(document.error().message());
  if (!document->is_object()) return ignore("invalid type: expected an object");
  FeedState state;
  if (auto it = document->find("sequence"); it != document->end()) {
    if (!it->is_number_unsigned()) return ignore("invalid type for `sequence`: expected an unsigned integer");
    state.sequence = it->get<std::uint64_t>();
  }
  if (auto it = document->find("failedVersions"); it != document->end()) {
    if (!it->is_array()) return ignore("invalid type for `failedVersions`: expected a sequence");
    for (const auto& v : *it) {
      if (!v.is_string()) return ignore("invalid type in `failedVersions`: expected a string");
      auto version = SemVer::parse(v.get<std::string>());
      // One bad entry discards the whole state, including the sequence read above, and gives the
      // defaults.
      if (!version) return ignore(version.error().message());
      state.failed_versions.push_back(std::move(*version));
    }
  }
  return state;
}

// The old file stays in place until the new text is completely written and closed, so a failure
// before the rename leaves the stored state as it was.
Status FeedState::write(const fs::path& base_dir) const {
  nlohmann::ordered_json j;
  j["sequence"] = sequence;
  j["failedVersions"] = nlohmann::ordered_json::array();
  for (const auto& v : failed_versions) j["failedVersions"].push_back(v.to_string());
  auto path = base_dir / feed_state_file_name;
  auto partial = path;
  partial += ".partial";
  {
    auto text = j.dump(2);
    std::FILE* f = std::fopen(partial.c_str(), "wb");
    if (f == nullptr) return failf("{}: {}", partial.string(), std::error_code(errno, std::generic_category()).message());
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts because buffered bytes may fail to reach the file only then.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) return failf("{}: write failed", partial.string());
  }
  std::error_code ec;
  fs::rename(partial, path, ec);
  if (ec) return failf("{}: {}", path.string(), ec.message());
  return {};
}

// Never moves backwards: with 12 stored, recording 9 writes 12 again. The failed versions are
// carried over, and nothing else may write the state between this read and write.
Status FeedState::record_sequence(const fs::path& base_dir, std::uint64_t new_sequence) {
  auto state = read(base_dir);
  state.sequence = std::max(state.sequence, new_sequence);
  return state.write(base_dir);
}

Status FeedState::record_failed_version(const fs::path& base_dir, const SemVer& version) {
  auto state = read(base_dir);
  // A version already listed is not added twice, but the file is still rewritten.
  if (std::find(state.failed_versions.begin(), state.failed_versions.end(), version) == state.failed_versions.end())
    state.failed_versions.push_back(version);
  return state.write(base_dir);
}

}  // namespace corvanta::orchestrator_update
