// Downloading update objects from the HTTPS update server: resumable downloads through a
// ".partial" file, the answers that change the next attempt, the object fetch with its retries
// and unpacking, and the progress counter that reports at most once a second.
#include "orchestrator_update/download.hpp"

#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/update_fixture.hpp"
#include "update_driver.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using corvanta::testing::HttpResponse;
using corvanta::testing::read_text;
using corvanta::testing::sha256_hex;
using corvanta::testing::UpdateServer;
using corvanta::testing::write_text;
using corvanta::testing::zstd_compress;
using Step = UpdateServer::Step;

// Bytes that do not compress, so that a compressed object is about as long as its content.
std::string pattern(std::size_t n, unsigned seed = 7) {
  // The fixed seed gives the same bytes on every run, and another seed gives other content of the
  // same length.
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random() & 0xFF);
  return s;
}

// Collects each progress report as a pair of done and total. The lock is needed because reports
// can come from several threads.
struct Reports {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  ProgressFn fn() {
    // The function holds a pointer to this object, so the Reports must outlive every download that
    // was given it.
    return [this](std::uint64_t done, std::uint64_t total) {
      std::lock_guard g(mutex);
      seen.emplace_back(done, total);
    };
  }
};

class DownloadObject : public corvanta::testing::UpdateDriver {
 protected:
  Status download(const std::string& path, ProgressFn progress = {}) {
    return drive(download_object(client, server.url(path), target, std::move(progress)));
  }
  // Nothing is returned both for a request without a Range header and for a request that was never
  // made; the expectation on the count tells the two apart.
  std::optional<std::string> range_of(const std::string& path, std::size_t request) {
    auto requests = server.requests_for(path);
    EXPECT_GT(requests.size(), request);
    if (requests.size() <= request) return std::nullopt;
    return requests[request].header("Range");
  }

  // The download writes beside its target, so the folder has to exist first.
  void SetUp() override { fs::create_directories(target.parent_path()); }

  const std::string content = pattern(5000);
  fs::path target = dir / "update-staging/k.zst";
};

TEST_F(DownloadObject, AnExistingDownloadIsNotRequestedAgain) {
  // The text differs from what the server offers, so reading it back proves the file was left
  // alone. Its presence at the final name is enough to skip the request.
  write_text(target, "already here");
  server.put("/k.zst", content);
  EXPECT_TRUE(download("/k.zst"));
  EXPECT_EQ(server.count("/k.zst"), 0u);
  EXPECT_EQ(read_text(target), "already here");
}

TEST_F(DownloadObject, FreshDownloadGoesThroughThePartialFile) {
  server.put("/k.zst", content);
  Reports reports;
  ASSERT_TRUE(download("/k.zst", reports.fn()));
  EXPECT_EQ(read_text(target), content);
  // The partial name must be gone once the target is complete, or a later run could take it for an
  // unfinished download.
  EXPECT_FALSE(fs::exists(partial_path(target)));
  EXPECT_EQ(range_of("/k.zst", 0), std::nullopt);
  ASSERT_FALSE(reports.seen.empty());
  EXPECT_EQ(reports.seen.back(), std::make_pair(std::uint64_t{5000}, std::uint64_t{5000}));
  EXPECT_EQ(partial_path(target).filename(), "k.zst.partial");
}

TEST_F(DownloadObject, PartialFileResumesWithARangeRequest) {
  server.put("/k.zst", content);
  // The first 1000 of 5000 bytes are already there, so the request asks for the rest from offset
  // 1000 and the first report is 1000 of 5000.
  write_text(partial_path(target), content.substr(0, 1000));
  Reports reports;
  ASSERT_TRUE(download("/k.zst", reports.fn()));
  EXPECT_EQ(range_of("/k.zst", 0), "bytes=1000-");
  EXPECT_EQ(read_text(target), content) << "the 206 answer is appended";
  ASSERT_FALSE(reports.seen.empty());
  EXPECT_EQ(reports.seen.front(), std::make_pair(std::uint64_t{1000}, std::uint64_t{5000})) << "the resumed part at once";
}

TEST_F(DownloadObject, WholeAnswerToARangeRequestStartsOver) {
  server.put("/k.zst", content);
  // Filler that is not in the object: appending the whole answer would leave 6000 bytes beginning
  // with question marks.
  write_text(partial_path(target), std::string(1000, '?'));
  server.script("/k.zst", {Step::whole()});
  ASSERT_TRUE(download("/k.zst"));
  EXPECT_EQ(range_of("/k.zst", 0), "bytes=1000-");
  EXPECT_EQ(read_text(target), content) << "a 200 answer truncates the partial file";
}

TEST_F(DownloadObject, StaleRangeDeletesThePartialFileAndTheNextAttemptStartsFromZero) {
  server.put("/k.zst", content);
  write_text(partial_path(target), pattern(6000, 3));  // longer than the object: 416
  // The failed attempt does not retry by itself; it only clears the way, and the caller has to ask
  // again.
  auto stale = download("/k.zst");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "stale partial download of " + server.url("/k.zst"));
  EXPECT_FALSE(fs::exists(partial_path(target)));
  EXPECT_FALSE(fs::exists(target));

  ASSERT_TRUE(download("/k.zst"));
  // With the partial file gone the second request has no offset to resume from.
  EXPECT_EQ(range_of("/k.zst", 1), std::nullopt);
  EXPECT_EQ(read_text(target), content);
}

TEST_F(DownloadObject, AnswersThatAreNoDownload) {
  HttpResponse partial;
  // A 206 is only acceptable as the answer to a range request. No partial file exists here, so
  // none was asked for.
  partial.status = 206;
  partial.body = content;
  struct Case {
    std::string name;
    Step step;
    std::string error;
  };
  std::vector<Case> cases{
      {"206 without a range", Step::respond(partial), "206 Partial Content"},
      {"not found", Step::answer(404), "404 Not Found"},
      {"server error", Step::answer(503), "503 Service Unavailable"},
  };
  server.put("/k.zst", content);
  for (const auto& c : cases) {
    // Scripts one answer for the next request; the object put above is what the server falls back
    // on afterwards.
    server.script("/k.zst", {c.step});
    auto answer = download("/k.zst");
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message(), "GET " + server.url("/k.zst") + ": " + c.error) << c.name;
    // No error body may be kept as content. It also keeps the cases independent, since a leftover
    // partial file would turn the next request into a range request.
    EXPECT_FALSE(fs::exists(partial_path(target))) << c.name;
    EXPECT_FALSE(fs::exists(target)) << c.name;
  }
}

TEST_F(DownloadObject, CutBodyKeepsThePartialFileForTheNextAttempt) {
  server.put("/k.zst", content);
  // The connection ends after 1500 of the 5000 bytes. Those bytes are good, so they stay and the
  // next request starts at 1500.
  server.script("/k.zst", {Step::cut(1500)});
  auto cut = download("/k.zst");
  ASSERT_FALSE(cut);
  EXPECT_EQ(fs::file_size(partial_path(target)), 1500u);
  ASSERT_TRUE(download("/k.zst"));
  EXPECT_EQ(range_of("/k.zst", 1), "bytes=1500-");
  EXPECT_EQ(read_text(target), content);
}

class DownloadFetchObject : public corvanta::testing::UpdateDriver {
 protected:
  // The manifest entries are derived from real content: the file carries the hash of the plain
  // bytes, while the object's key is the hash of the compressed bytes. The object's weight is the
  // plain size, 200000.
  DownloadFetchObject() {
    plain = pattern(200'000, 5);
    compressed = zstd_compress(plain);
    key = sha256_hex(compressed);
    file = {"bin/corvanta.dll", plain.size(), sha256_hex(plain), key};
    object = {key, ObjectKind::File, plain.size()};
    server.put(path(), compressed);
    fs::create_directories(download_path.parent_path());
  }

  std::string path() const { return "/objects/" + key + ".zst"; }

  Status fetch() { return drive(fetch_object(object_fetch(), server.url(path()), download_path, object, {file}, 1)); }

  // Each call makes a new placer but shares the client, progress and cancellation of the fixture,
  // so a test can watch or cancel a fetch that is already running.
  ObjectFetch object_fetch() {
    return ObjectFetch{
        .client = client,
        .os = TargetOs::Windows,
        .blocking = &runtime.blocking_pool(),
        .staging_dir = staging,
        .placer = Placer::create(),
        .progress = progress,
        .cancel = cancel,
    };
  }

  std::vector<std::string> retry_lines() const { return logs.messages(download_log_target); }

  std::string plain, compressed, key;
  ManifestFile file;
  ManifestObject object;
  fs::path staging = dir / "versions/15.3.0-arm.partial";
  fs::path download_path = dir / "update-staging" / "object.zst";
  std::shared_ptr<Cancellation> cancel = std::make_shared<Cancellation>();
  Reports reports;
  // The last report is dated one second back, so the first bytes are reported at once. It is
  // declared after reports because its callback points into that member.
  std::shared_ptr<Progress> progress = std::make_shared<Progress>(reports.fn(), 200'000, clock, clock.now() - 1s);
};

// One scripted cut, then the normal answer: the first request gets 1000 bytes, the fetch waits 1 s
// and the second asks for the rest.
TEST_F(DownloadFetchObject, CutBodyIsResumedWithARangeAfterTheFirstWait) {
  server.script(path(), {Step::cut(1000)});
  auto t0 = clock.now();
  auto fetched = fetch();
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(clock.now() - t0, 1s);
  auto requests = server.requests_for(path());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Range"), std::nullopt);
  EXPECT_EQ(requests[1].header("Range"), "bytes=1000-");
  EXPECT_EQ(read_text(staging / "bin/corvanta.dll"), plain);
  EXPECT_EQ(read_text(download_path), compressed) << "the object stays for a later run";
  auto lines = retry_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("Retrying orchestrator object in 1s: "));
  // The resumed 1000 bytes are not counted twice: the total is exactly the object's weight
  // although two requests were made.
  EXPECT_EQ(progress->done(), plain.size());
}

TEST_F(DownloadFetchObject, SixFailuresWaitOneToSixteenSecondsAndAnswerTheLastError) {
  // The sixth failure has its own status, so the returned error shows that the last one is
  // answered and not the first.
  std::vector<Step> failures(5, Step::answer(500));
  failures.push_back(Step::answer(502));
  server.script(path(), failures);
  auto t0 = clock.now();
  auto fetched = fetch();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message(), "GET " + server.url(path()) + ": 502 Bad Gateway");
  // The waits double: 1 + 2 + 4 + 8 + 16 = 31. Nothing is waited after the sixth attempt, as no
  // other follows.
  EXPECT_EQ(clock.now() - t0, 31s);
  EXPECT_EQ(server.count(path()), 6u);
  std::string why = ": GET " + server.url(path()) + ": 500 Internal Server Error";
  EXPECT_THAT(retry_lines(), ElementsAre("Retrying orchestrator object in 1s" + why, "Retrying orchestrator object in 2s" + why,
                                         "Retrying orchestrator object in 4s" + why, "Retrying orchestrator object in 8s" + why,
                                         "Retrying orchestrator object in 16s" + why));
  for (const auto& r : logs.records()) {
    if (r.target == download_log_target) {
      EXPECT_EQ(r.level, log::Level::warn);
    }
  }
}

TEST_F(DownloadFetchObject, CancellingEndsARetryWaitAtOnceAndStartsNoFurtherAttempt) {
  server.script(path(), {Step::answer(500), Step::answer(500)});
  auto t0 = clock.now();
  // Spawned instead of driven, because the test has to cancel while the fetch is still waiting and
  // must itself leave the clock alone.
  auto fetching = asio::co_spawn(runtime.executor(),
                                 fetch_object(object_fetch(), server.url(path()), download_path, object, {file}, 1),
                                 asio::use_future);
  ASSERT_TRUE(logs.wait_for("Retrying orchestrator object in 1s", 5000ms));
  // The log line alone does not prove that the wait has begun. With the sleeper present, the
  // cancel is sure to land inside the wait.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  cancel->cancel();
  ASSERT_EQ(fetching.wait_for(10s), std::future_status::ready) << "no virtual time passed: the wait ended on the cancel";
  auto fetched = fetching.get();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message(), "cancelled");
  EXPECT_EQ(clock.now(), t0);
  EXPECT_EQ(server.count(path()), 1u);
  EXPECT_EQ(retry_lines().size(), 1u);
  // Runs out whatever deadlines the clock still holds. It comes after the time check above because
  // it may move the clock.
  while (clock.advance_to_next()) {
  }
}

TEST_F(DownloadFetchObject, UnpackFailureDeletesTheObjectAndTheNextAttemptDownloadsItInFull) {
  HttpResponse wrong;
  // The body unpacks cleanly and has the right length, so only the comparison of hashes can reject
  // it.
  wrong.body = zstd_compress(pattern(200'000, 9));  // same length, other bytes
  server.script(path(), {Step::respond(wrong)});
  ASSERT_TRUE(fetch());
  auto requests = server.requests_for(path());
  ASSERT_EQ(requests.size(), 2u);
  // Resuming would keep the wrong bytes, so the object is deleted and the second request asks for
  // all of it.
  EXPECT_EQ(requests[1].header("Range"), std::nullopt);
  EXPECT_THAT(retry_lines(), ElementsAre("Retrying orchestrator object in 1s: content of bin/corvanta.dll does not match the manifest"));
  EXPECT_EQ(read_text(staging / "bin/corvanta.dll"), plain);
}

TEST_F(DownloadFetchObject, AnswerWithoutLengthIsToppedUpAtTheEnd) {
  server.script(path(), {Step::unsized()});
  ASSERT_TRUE(fetch());
  EXPECT_EQ(read_text(staging / "bin/corvanta.dll"), plain);
  // Without a length the bytes cannot be scaled while they arrive, so the missing part of the
  // weight is added when the object is done.
  EXPECT_EQ(progress->done(), plain.size()) << "the object's whole weight, once";
}

TEST_F(DownloadFetchObject, ProgressIsScaledToTheObjectsWeight) {
  ASSERT_TRUE(fetch());
  EXPECT_EQ(progress->done(), plain.size()) << "compressed bytes are counted as the object's size";
  ASSERT_FALSE(reports.seen.empty());
  EXPECT_LE(reports.seen.back().first, 200'000u);
  // The total is the plain size from the first report on, although fewer or more compressed bytes
  // may cross the wire.
  EXPECT_EQ(reports.seen.front().second, 200'000u);
}

TEST(DownloadProgress, ReportsAtMostOnceASecondAndNeverAboveTheTotal) {
  corvanta::testing::VirtualClock clock;
  Reports reports;
  Progress progress(reports.fn(), 100, clock, clock.now() - 1s);
  progress.add(10);  // the creator set the last report a second back: at once
  // Same instant as the last report, so this is counted but stays silent, as is the one at 999 ms.
  // At 1000 ms the count of 40 is reported in one go.
  progress.add(10);
  clock.advance(999ms);
  progress.add(10);
  clock.advance(1ms);
  progress.add(10);
  clock.advance(5s);
  progress.add(500);
  EXPECT_THAT(reports.seen, ElementsAre(std::make_pair(std::uint64_t{10}, std::uint64_t{100}),
                                        std::make_pair(std::uint64_t{40}, std::uint64_t{100}),
                                        std::make_pair(std::uint64_t{100}, std::uint64_t{100})));
  // Only the report is capped at the total; the counter itself keeps the full 40 + 500.
  EXPECT_EQ(progress.done(), 540u);

  // From many threads at once the reports stay a second apart.
  Reports many;
  // Unlike the first counter, this one dates its last report to now, so no add is due while the
  // clock stands still.
  Progress shared(many.fn(), 1'000'000, clock, clock.now());
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) shared.add(1);
    });
  // Destroying a jthread joins it, so all 8 * 1000 adds are finished before the checks below.
  threads.clear();
  EXPECT_TRUE(many.seen.empty()) << "no time passed since the creator's report";
  EXPECT_EQ(shared.done(), 8000u);
}

}  // namespace
}  // namespace corvanta::orchestrator_update
