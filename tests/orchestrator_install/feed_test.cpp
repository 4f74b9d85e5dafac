/*
 * Checks the update feed from download to decision: fetching and verifying it, choosing a version
 * from it, and remembering what was seen. The fetch tests serve a feed and its signature from a
 * local server and expect the signed comment to name the same sequence as the JSON, and that
 * sequence to be no lower than the lowest allowed. The choice tests feed parsed releases to
 * choose_version, which falls back to the baseline when no release qualifies. The state tests
 * cover the file that carries the highest sequence and the failed versions from one run to the
 * next.
 */
#include "orchestrator_update/feed.hpp"

#include <gtest/gtest.h>

#include "orchestrator_update/sdk_version.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"

#include "orchestrator_update/update_driver.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKey;
using testing::UpdateServer;

// Doubled braces are fmt's escape for literal ones; releases is inserted as raw JSON, so callers
// can pass malformed entries.
std::string feed_json(std::uint64_t sequence, const std::string& releases = "[]") {
  return fmt::format(R"({{"sequence":{},"releases":{}}})", sequence, releases);
}

class FeedFetching : public testing::UpdateDriver {
 protected:
  // Signs the exact bytes served. signed_for goes into the signature's comment and may differ from
  // the sequence in the JSON, which is how a mismatch is staged.
  void publish(const std::string& json, std::uint64_t signed_for) {
    server.put(path, json);
    server.put(path + ".minisig", key.sign(json, fmt::format("corvanta-orchestrator-feed {}", signed_for)));
  }
  Result<FeedFetch, FeedError> fetch(std::uint64_t lowest, std::optional<std::string> etag = std::nullopt) {
    return drive(fetch_feed(*client, server.url(path), {key.public_key()}, lowest, std::move(etag)));
  }
  // Gives the error text of a fetch that must fail. An unexpected success fails the test and
  // returns an empty string, so the caller's comparison fails too.
  std::string rejected(std::uint64_t lowest) {
    auto fetched = fetch(lowest);
    EXPECT_FALSE(fetched);
    return fetched ? "" : fetched.error().display();
  }

  MinisignKey key = MinisignKey::generate();
  std::string path = "/" + feed_path(TargetOs::Windows, FeedChannel::production());
};

TEST_F(FeedFetching, AcceptsTheSignedSequenceAndRefusesAReplay) {
  publish(feed_json(12), 12);
  // The limit is inclusive: sequence 12 passes with a lowest of 12, so an unchanged feed can be
  // fetched again, and is refused as a replay with 13.
  auto fetched = fetch(12);
  ASSERT_TRUE(fetched) << fetched.error().display();
  auto& got = std::get<Fetched>(*fetched);
  EXPECT_EQ(got.feed.sequence, 12u);
  EXPECT_EQ(got.etag, server.etag(path));
  EXPECT_EQ(rejected(13), "orchestrator feed rejected: feed is at sequence 12, older than 13 already seen");
}

TEST_F(FeedFetching, RefusesWhatTheSignatureDoesNotCover) {
  publish(feed_json(12), 13);
  EXPECT_EQ(rejected(0), "orchestrator feed rejected: feed says sequence 12 but is signed for 13");

  // The comment and the JSON agree here; only the key is wrong, so the refusal comes from the
  // signature alone.
  auto other = MinisignKey::generate();
  server.put(path + ".minisig", other.sign(feed_json(12), "corvanta-orchestrator-feed 12"));
  EXPECT_EQ(rejected(0), "orchestrator feed rejected: signature does not match a trusted key");

  // Each comment is validly signed but is not a feed comment with a readable number: another kind
  // of document, no digits, a sign without digits, a negative number, trailing text, and 2^64, one
  // more than a 64-bit sequence can hold.
  for (std::string comment : {"corvanta-orchestrator-manifest 15.3.0 x86_64", "corvanta-orchestrator-feed ",
                              "corvanta-orchestrator-feed +", "corvanta-orchestrator-feed -1",
                              "corvanta-orchestrator-feed 1 2", "corvanta-orchestrator-feed 18446744073709551616"}) {
    server.put(path + ".minisig", key.sign(feed_json(12), comment));
    EXPECT_EQ(rejected(0), fmt::format("orchestrator feed rejected: signature is for {:?}, not a feed", comment));
  }
  // A plus sign reads, but the comment rebuilt from the number no longer matches.
  server.put(path + ".minisig", key.sign(feed_json(12), "corvanta-orchestrator-feed +12"));
  EXPECT_TRUE(rejected(0).starts_with("orchestrator feed rejected: signature is for"));

  // Both texts are signed correctly for 12, so what is refused is the JSON itself: a missing
  // field, then a repeated key even though its two values agree.
  publish(R"({"sequence":12})", 12);
  EXPECT_EQ(rejected(0), "orchestrator feed rejected: parse: missing field `releases`");
  publish(R"({"sequence":12,"sequence":12,"releases":[]})", 12);
  EXPECT_EQ(rejected(0), "orchestrator feed rejected: parse: duplicate key `sequence`");
}

TEST_F(FeedFetching, NotModifiedSkipsTheSignature) {
  publish(feed_json(3), 3);
  auto fetched = fetch(0, server.etag(path));
  ASSERT_TRUE(fetched);
  EXPECT_TRUE(std::holds_alternative<NotModified>(*fetched));
  // The matching entity tag gets a 304, which brings no new content to verify, so the signature is
  // never requested.
  EXPECT_EQ(server.count(path + ".minisig"), 0u);
}

TEST_F(FeedFetching, AMissingFeedOrSignatureIsUnavailable) {
  auto fetched = fetch(0);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind, FeedError::Kind::Unavailable);
  EXPECT_EQ(fetched.error().display(), "orchestrator feed unavailable: " + server.url(path) + ": HTTP status 404 Not Found");
  // The feed is now there but its signature is not, so the error must name the .minisig address
  // instead.
  server.put(path, feed_json(1));
  fetched = fetch(0);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().display(),
            "orchestrator feed unavailable: " + server.url(path) + ".minisig: HTTP status 404 Not Found");
}

TEST(FeedPath, EachRoadHasItsOwnFeed) {
  EXPECT_EQ(feed_path(TargetOs::Windows, FeedChannel::production()), "windows/orchestrator/releases.json");
  EXPECT_EQ(feed_path(TargetOs::Windows, FeedChannel::candidate()), "windows/orchestrator/candidate/releases.json");
  EXPECT_EQ(feed_path(TargetOs::Linux, FeedChannel::production()), "linux/orchestrator/releases.json");
  EXPECT_EQ(feed_path(TargetOs::Linux, FeedChannel::candidate()), "linux/orchestrator/candidate/releases.json");
}

SemVer v(const char* text) { return SemVer::parse(text).value(); }

TEST(ChooseVersion, TakesTheGreatestCandidateOrTheBaseline) {
  // The baseline comes from sdk_version while the rows below spell out 15.3.0, so a change of that
  // constant means changing them too.
  const SemVer baseline = v(std::string(sdk_version).c_str());
  // Defaults describe a release that qualifies, so a row states only what disqualifies its own.
  // builds is raw JSON, quotes and brackets included.
  auto release = [](const char* version, const char* builds = R"(["x86_64"])", const char* min = "1.0.0",
                    bool yanked = false) {
    return fmt::format(R"({{"version":"{}","minDesktop":"{}","builds":{},"promotedAt":"2026-01-01","yanked":{}}})",
                       version, min, builds, yanked);
  };
  // The app is 2.0.0 on x86_64, so a minimum of 2.0.1 rules a release out, and X86_64 does not
  // match because case counts. Among 15.4.0, 15.10.0 and 16.0.0-rc.1 the last wins, prerelease or
  // not. Failed versions are excluded by exact match: failing 16.0.1 leaves both 16.0.1-rc.1 and
  // 16.0.1+b2 available.
  struct Case {
    std::string what;
    std::string releases;
    std::vector<SemVer> failed;
    std::string version;
    Source source;
  } cases[] = {
      {"nothing offered", "[]", {}, "15.3.0", Source::Baseline},
      {"other builds only", "[" + release("16.0.0", R"(["aarch64","X86_64"])") + "]", {}, "15.3.0", Source::Baseline},
      {"yanked", "[" + release("16.0.0", R"(["x86_64"])", "1.0.0", true) + "]", {}, "15.3.0", Source::Baseline},
      {"needs a newer app", "[" + release("16.0.0", R"(["x86_64"])", "2.0.1") + "]", {}, "15.3.0", Source::Baseline},
      {"the baseline itself", "[" + release("15.3.0") + "]", {}, "15.3.0", Source::Baseline},
      {"unreadable texts", "[" + release("v16", R"(["x86_64"])") + "," + release("16.0.0", R"(["x86_64"])", "x") + "]", {}, "15.3.0", Source::Baseline},
      {"greatest of several", "[" + release("15.4.0") + "," + release("16.0.0-rc.1") + "," + release("15.10.0") + "]", {}, "16.0.0-rc.1", Source::Feed},
      {"failed excluded exactly", "[" + release("16.0.1") + "," + release("16.0.1-rc.1") + "]", {v("16.0.1")}, "16.0.1-rc.1", Source::Feed},
      {"build metadata is another version", "[" + release("16.0.1+b2") + "]", {v("16.0.1")}, "16.0.1+b2", Source::Feed},
  };
  for (const auto& c : cases) {
    auto feed = parse_feed(feed_json(1, c.releases));
    ASSERT_TRUE(feed) << c.what << ": " << feed.error().message();
    auto choice = choose_version(&*feed, v("2.0.0"), "x86_64", baseline, c.failed);
    EXPECT_EQ(choice.version.to_string(), c.version) << c.what;
    EXPECT_EQ(choice.source, c.source) << c.what;
  }
  // Having no feed at all is allowed and also gives the baseline.
  EXPECT_EQ(choose_version(nullptr, v("2.0.0"), "x86_64", baseline, {}).source, Source::Baseline);
}

class FeedStateFile : public ::testing::Test {
 protected:
  fs::path file() const { return dir.path() / "orchestrator_feed_state.json"; }
  testing::TempDir dir;
  log::Capture logs;
};

TEST_F(FeedStateFile, KeepsTheHighestSequenceAndEachFailedVersionOnce) {
  ASSERT_TRUE(FeedState::record_sequence(dir.path(), 13));
  // A lower sequence is accepted without error but must not replace 13, or an older feed could
  // pass as new again.
  ASSERT_TRUE(FeedState::record_sequence(dir.path(), 12));
  ASSERT_TRUE(FeedState::record_failed_version(dir.path(), v("15.5.0")));
  ASSERT_TRUE(FeedState::record_failed_version(dir.path(), v("15.5.0")));
  // Compares the whole file, so the layout and key names are pinned as well, and the version
  // recorded twice is listed once.
  EXPECT_EQ(testing::read_text(file()), "{\n  \"sequence\": 13,\n  \"failedVersions\": [\n    \"15.5.0\"\n  ]\n}");
  EXPECT_FALSE(fs::exists(dir.path() / "orchestrator_feed_state.json.partial"));
}

TEST_F(FeedStateFile, AnUnreadableFileCountsAsTheDefault) {
  auto state = FeedState::read(dir.path());
  EXPECT_EQ(state.sequence, 0u);
  // A missing file is the normal first start and logs nothing, unlike one that is there but cannot
  // be read.
  EXPECT_TRUE(logs.messages(feed_log_target).empty());
  // From an empty object to bad JSON, a negative sequence and a version that does not parse: each
  // gives sequence 0 and no failed versions, not an error.
  for (const char* content : {"{}", "not json", R"({"sequence":-1})", R"({"failedVersions":["x"]})"}) {
    testing::write_text(file(), content);
    state = FeedState::read(dir.path());
    EXPECT_EQ(state.sequence, 0u) << content;
    EXPECT_TRUE(state.failed_versions.empty()) << content;
  }
  EXPECT_TRUE(logs.contains("Ignoring unreadable " + file().string() + ": "));
  EXPECT_EQ(testing::read_text(file()), R"({"failedVersions":["x"]})") << "left alone until the next write";
}

}  // namespace
}  // namespace corvanta::orchestrator_update
