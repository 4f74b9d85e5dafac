// fetch_manifest against the real update server over HTTPS, with retries in virtual time: the
// download of the manifest and of its signature, each retried on its own; the signature over
// the compressed bytes; and each later step's failure.
#include <zstd.h>

#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestrator_update/manifest.hpp"
#include "orchestrator_update/update_client.hpp"
#include "support/minisign_signer.hpp"
#include "support/update_server.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::orchestrator_update {
namespace {

using namespace std::chrono_literals;
using corvanta::testing::MinisignKey;
using corvanta::testing::UpdateServer;
using corvanta::testing::VirtualClock;
using Step = UpdateServer::Step;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The signature lives at this same path with `.minisig` added, so both server entries derive from
// the one constant.
constexpr std::string_view manifest_path = "/macos/orchestrator/15.3.0/arm/manifest.json.zst";

// Sixty-four equal digits have the length of a SHA-256 in hexadecimal, so a hash or key made here
// has a valid form without belonging to real content.
std::string hex(char digit) { return std::string(64, digit); }

// A manifest that passes validation for 15.3.0 arm. Both files name the one object that exists,
// and the executable is spelt exactly as its entry in `files`. Tests that need a broken manifest
// change a copy.
Manifest sample() {
  Manifest m;
  m.version = "15.3.0";
  m.build = "arm";
  m.executable = "bin/corvanta_orchestrator";
  m.files = {{"bin/corvanta_orchestrator", 10, hex('1'), hex('a')}, {"lib/one.so", 5, hex('2'), hex('a')}};
  m.objects = {{hex('a'), ObjectKind::File, 10}};
  m.archive = {"orchestrator.zip", hex('4'), 1000};
  return m;
}

// ZSTD_compressBound gives the worst case for a single call, so the output buffer cannot be too
// small; the string is then cut to the bytes written. The level changes those bytes but not the
// text they decompress to, which the re-compression test relies on.
std::string compress(std::string_view text, int level = 3) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  auto n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), level);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// Fixture that runs coroutines on a thread of its own while the test body stays free to drive the
// virtual clock. Members are built in declaration order and depend on it: the client needs the
// server's CA file, and `work` and `thread` need `io`.
class ManifestFetch : public ::testing::Test {
 protected:
  // The work guard keeps run() from returning while nothing is queued, so one thread serves every
  // fetch of a test.
  ManifestFetch() : work(asio::make_work_guard(io)), thread([this] { io.run(); }) {}
  // The thread must be joined before the members go: it is still using `io`, and destroying a
  // joinable std::thread ends the process. stop() makes run() return even when a handler is still
  // pending.
  ~ManifestFetch() override {
    work.reset();
    io.stop();
    thread.join();
  }

  // Serves these compressed bytes as the manifest, with a signature over them.
  void publish(const std::string& compressed, std::string_view comment = "corvanta-orchestrator-manifest 15.3.0 arm") {
    server.put(std::string(manifest_path), compressed);
    // Signs the bytes exactly as served. The comment travels with the signature and has to name
    // the version and build that the fetch asks for.
    server.put(std::string(manifest_path) + ".minisig", key.sign(compressed, comment));
  }
  // Writing JSON does not validate, so a manifest that breaks a rule can still be published with a
  // good signature.
  void publish(const Manifest& manifest) { publish(compress(manifest_to_json(manifest).value())); }

  // Runs one fetch to its end, moving virtual time on whenever it waits; `waits` gets each wait.
  Result<Manifest, UpdateError> fetch(std::string version = "15.3.0", TargetOs os = TargetOs::MacOs) {
    // The coroutine runs on the fixture's thread, and the future brings its result back to the
    // test thread.
    auto done = asio::co_spawn(io,
                               fetch_manifest(client, server.url(manifest_path), {key.public_key()},
                                              std::move(version), "arm", os),
                               asio::use_future);
    // The 5 ms are real time, which lets the network thread make progress. If the clock then has a
    // deadline pending, the fetch is waiting in virtual time and would stay there unless the loop
    // moved the clock on.
    while (done.wait_for(5ms) != std::future_status::ready) {
      if (auto deadline = clock.next_deadline()) {
        // Has to be measured before the clock moves, because afterwards now() has reached the
        // deadline and the difference is lost.
        waits.push_back(*deadline - clock.now());
        clock.advance_to_next();
      }
    }
    return done.get();
  }

  // Counts failed attempts too: two errors and a success make three.
  std::size_t manifest_requests() const { return server.count(manifest_path); }
  std::size_t signature_requests() const { return server.count(std::string(manifest_path) + ".minisig"); }

  UpdateServer server;
  VirtualClock clock;
  UpdateClient client{clock, {.ca_file = server.ca_file()}};
  // A fresh key for every test; its public half is the one trusted key handed to fetch_manifest.
  MinisignKey key = MinisignKey::generate();
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
  // fetch() adds to this list without clearing it, so it spans all fetches of a test unless the
  // test clears it.
  std::vector<Clock::steady::duration> waits;
};

TEST_F(ManifestFetch, ASignedManifestArrivesOverHttps) {
  publish(sample());
  auto fetched = fetch();
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(*fetched, sample());
  EXPECT_THAT(waits, IsEmpty());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path(), manifest_path) << "the manifest first, then its signature";
  EXPECT_EQ(requests[1].path(), std::string(manifest_path) + ".minisig");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_FALSE(r.header("Range"));
  }
}

// The scripted answers are used up first, then the published bytes are served: attempt, 1 s,
// attempt, 2 s, attempt. That gives three requests in 3 s of virtual time, after which the
// signature needs a single request.
TEST_F(ManifestFetch, TwoServerErrorsThenSuccessAfterWaitsOfOneAndTwoSeconds) {
  publish(sample());
  server.script(std::string(manifest_path), {Step::answer(500), Step::answer(500)});
  const auto start = clock.now();
  auto fetched = fetch();
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_THAT(waits, ElementsAre(1s, 2s));
  EXPECT_EQ(clock.now() - start, 3s);
  EXPECT_EQ(manifest_requests(), 3u);
  EXPECT_EQ(signature_requests(), 1u);
}

// Three attempts leave two waits between them. The three failures differ on purpose, so the
// message shows which one is kept: the final 500, not the 503 or the dropped connection.
TEST_F(ManifestFetch, ThreeFailuresEndWithTheAddressAndTheLastError) {
  publish(sample());
  server.script(std::string(manifest_path), {Step::answer(503), Step::drop(), Step::answer(500)});
  auto fetched = fetch();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind(), UpdateError::Kind::ManifestRejected);
  EXPECT_EQ(fetched.error().message(), "orchestrator update manifest rejected: " + server.url(manifest_path) +
                                        ": HTTP status 500 Internal Server Error");
  EXPECT_THAT(waits, ElementsAre(1s, 2s));
  EXPECT_EQ(manifest_requests(), 3u);
  EXPECT_EQ(signature_requests(), 0u) << "no signature without a manifest";
}

// A 404 and an answer cut short are both retried like a server error, and the manifest already
// received is not downloaded again.
TEST_F(ManifestFetch, TheSignatureIsRetriedOnItsOwn) {
  publish(sample());
  server.script(std::string(manifest_path) + ".minisig", {Step::answer(404), Step::cut(20)});
  auto fetched = fetch();
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_THAT(waits, ElementsAre(1s, 2s));
  EXPECT_EQ(manifest_requests(), 1u);
  EXPECT_EQ(signature_requests(), 3u);

  // Uses up all three attempts for the signature while the manifest still arrives, so the error
  // has to name the signature's address.
  server.script(std::string(manifest_path) + ".minisig", {Step::answer(404), Step::answer(404), Step::answer(404)});
  waits.clear();
  fetched = fetch();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().detail(), server.url(manifest_path) + ".minisig: HTTP status 404 Not Found");
}

// Both byte strings decompress to the same JSON, so the refusal can come only from the signature
// covering the compressed form.
TEST_F(ManifestFetch, ManifestReCompressedAfterSigningIsRefused) {
  const auto json = manifest_to_json(sample()).value();
  const auto signed_bytes = compress(json, 3);
  const auto recompressed = compress(json, 19);
  // If the two levels gave equal bytes, the signature would match and the test would prove
  // nothing.
  ASSERT_NE(signed_bytes, recompressed);
  publish(signed_bytes);
  // Replaces the manifest alone; the signature made for the level 3 bytes stays in place.
  server.put(std::string(manifest_path), recompressed);
  auto fetched = fetch();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message(), "orchestrator update manifest rejected: signature does not match a trusted key");
}

// The cases share one server and one key, and each publishes over what the case before it left.
// Together they go through the steps after the downloads: signature, decompression, parsing and
// validation.
TEST_F(ManifestFetch, EachLaterStepFailsWithItsText) {
  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string version;
    std::string detail;  // a prefix
  };
  const Case cases[] = {
      {"a signature for another version", [&] { publish(sample()); }, "15.4.0",
       "signature is for \"corvanta-orchestrator-manifest 15.3.0 arm\", expected "
       "\"corvanta-orchestrator-manifest 15.4.0 arm\""},
      {"a signature that is not UTF-8",
       [&] {
         publish(sample());
         // The bytes 0xff and 0xfe cannot occur in UTF-8, so this fails while the signature is
         // being read, before any key is compared.
         server.put(std::string(manifest_path) + ".minisig", "untrusted comment: \xff\xfe\n");
       },
       "15.3.0", "unreadable signature: "},
      {"a legacy signature by the trusted key",
       [&] {
         publish(sample());
         // Compressing the same text at the same level gives the bytes just published, so the
         // signing mode is the one thing that differs.
         const auto bytes = compress(manifest_to_json(sample()).value());
         server.put(std::string(manifest_path) + ".minisig",
                    key.sign(bytes, "corvanta-orchestrator-manifest 15.3.0 arm", MinisignKey::Mode::Legacy));
       },
       "15.3.0", "signature does not match a trusted key"},
      {"signed bytes that are no zstd", [&] { publish(std::string("plain text, not compressed")); }, "15.3.0",
       "decompress: "},
      {"a truncated zstd frame", [&] { publish(compress(manifest_to_json(sample()).value()).substr(0, 20)); }, "15.3.0",
       "decompress: "},
      {"compressed text that is no JSON", [&] { publish(compress("{\"schema_version\":1,")); }, "15.3.0",
       "parse: "},
      {"a manifest with a key twice",
       [&] { publish(compress(R"({"schema_version":1,"schema_version":1})")); }, "15.3.0",
       "parse: duplicate key `schema_version`"},
      {"a manifest that breaks a rule",
       [&] {
         auto m = sample();
         // With the double slash collapsed this is the path of files[0], hence a duplicate. The
         // message quotes it as written, not as normalised.
         m.files[1].path = "bin//corvanta_orchestrator";
         publish(m);
       },
       "15.3.0", "invalid or duplicate path \"bin//corvanta_orchestrator\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    auto fetched = fetch(c.version);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), UpdateError::Kind::ManifestRejected);
    EXPECT_THAT(fetched.error().detail(), ::testing::StartsWith(c.detail));
  }
  EXPECT_THAT(waits, IsEmpty()) << "only downloads are retried";
}

// With a backslash in its path, the second file is one odd name on macOS. On Windows the backslash
// separates, so it becomes `bin/corvanta_orchestrator` and collides with the first file.
TEST_F(ManifestFetch, ThePathRulesAreTheRoadsGivenOne) {
  auto m = sample();
  m.files[1].path = "bin\\corvanta_orchestrator";
  publish(m);
  EXPECT_TRUE(fetch("15.3.0", TargetOs::MacOs)) << "a backslash is a plain character on macOS";
  // Nothing is published again: the same signed bytes are now refused because of the target system
  // alone.
  auto fetched = fetch("15.3.0", TargetOs::Windows);
  ASSERT_FALSE(fetched);
  // Quoting doubles a backslash, so the four in this literal are two in the message and one in the
  // path.
  EXPECT_EQ(fetched.error().detail(), "invalid or duplicate path \"bin\\\\corvanta_orchestrator\"");
}

}  // namespace
}  // namespace corvanta::orchestrator_update
