// Staging an install against the HTTPS update server: what is reused from the install in use
// (by content, wherever it lies), what is fetched, the first failing object cancelling the
// rest, the final check, and the run's log lines.
#include "orchestrator_update/staging.hpp"

#include <sys/stat.h>

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestrator_update/install_folders.hpp"
#include "support/update_fixture.hpp"
#include "update_driver.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using corvanta::testing::build_update_fixture;
using corvanta::testing::read_text;
using corvanta::testing::UpdateFixture;
using corvanta::testing::UpdateFixtureOptions;
using corvanta::testing::UpdateServer;
using corvanta::testing::write_text;
using corvanta::testing::write_tree;
using Step = UpdateServer::Step;
using Files = std::map<std::string, std::string>;

// Stages installs from a local update server and checks the outcome from several sides: file
// contents, inodes, request counts, progress reports and log lines. A test publishes generated
// files as objects, may lay out an install in use, then drives stage_into until it answers. Equal
// inodes mean a file was hard-linked, and the request count shows what was really fetched.
// Contents come from a length and a seed, so equal arguments give files that share one hash. The
// last tests call the naming, thread-count and planning functions directly, with no server.
std::string bytes_of(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  // Seed 1 starts with 131, 138 and seed 2 with 262 % 251 = 11, so seeds give different contents.
  // The i >> 9 term shifts the pattern every 512 bytes, which keeps long files from being one
  // short block repeated.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed * 131 + (i >> 9) * seed) % 251);
  return s;
}

// All paths here lie in one temp dir, so equal numbers mean the same file. A path that cannot be
// read adds a failure and gives 0.
ino_t inode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Collects progress reports behind a mutex, since they may arrive from several threads. The
// function from fn() points back at this object, which therefore has to outlive the run.
struct Reports {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  std::function<void(std::uint64_t, std::uint64_t)> also;
  ProgressFn fn() {
    return [this](std::uint64_t done, std::uint64_t total) {
      {
        std::lock_guard g(mutex);
        seen.emplace_back(done, total);
      }
      // Called after the lock is released, so the hook may take its time or read `seen`. It is
      // read without the lock and must be set before the run starts.
      if (also) also(done, total);
    };
  }
};

class Staging : public corvanta::testing::UpdateDriver {
 protected:
  // Builds the version's fixture from `files` and publishes its objects.
  UpdateFixture publish(const Files& files, UpdateFixtureOptions options = {}) {
    // The counter gives each call a fresh source folder; otherwise files of an earlier version
    // would end up in the next one's manifest.
    auto source = dir / ("source-" + std::to_string(published++));
    write_tree(source, files);
    auto fixture = build_update_fixture(source, options);
    // Adds to what the server already holds, so objects of an earlier version stay available.
    for (const auto& [key, bytes] : fixture.objects) server.put("/objects/" + key + ".zst", bytes);
    return fixture;
  }

  // Lays out an install in use, with its stored manifest when one is given.
  void install_current(const Files& files, const std::optional<Manifest>& stored) {
    write_tree(base / "orchestrator", files);
    // With a stored manifest, staging can find old files by content at any path; without one it
    // can only look at the new version's own paths.
    if (stored) write_text(stored_manifest_path(base / "orchestrator"), *manifest_to_json(*stored));
  }

  // Without with_current, staging is told of no install even if one was laid out. The two Reports
  // are shared by all runs of a test.
  InstallContext context(bool with_current, TargetOs os = TargetOs::Windows) {
    return InstallContext{
        .objects_url = server.url("/objects"),
        .base_dir = base,
        .current_install = with_current ? std::optional<fs::path>(base / "orchestrator") : std::nullopt,
        .client = client,
        .download_progress = downloads.fn(),
        .check_progress = checks.fn(),
        .os = os,
        .blocking = &runtime.blocking_pool(),
    };
  }

  Result<StagedInstall, UpdateError> stage(const Manifest& manifest, bool with_current, std::string suffix = "",
                                           TargetOs os = TargetOs::Windows) {
    return drive(stage_into(manifest, context(with_current, os), std::move(suffix)));
  }

  // Counts requests for objects only, so other traffic to the server does not disturb the expected
  // numbers.
  std::size_t object_requests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.path().starts_with("/objects/")) ++n;
    return n;
  }

  std::vector<std::string> staging_lines() const { return logs.messages(staging_log_target); }

  fs::path base = dir / "base";
  Reports downloads, checks;
  int published = 0;
  // Sizes lie on both sides of the 4096 in `chunked`: three files of 120,000 or 300,000 bytes
  // above it, four of 1 to 3,000 bytes below.
  const Files version1{
      {"corvanta_orchestrator.exe", bytes_of(300'000, 1)},
      {"THIRD_PARTY_LICENSES.txt", "licences\n"},
      {"lib/core.dll", bytes_of(120'000, 2)},
      {"lib/copy-of-core.dll", bytes_of(120'000, 2)},  // shares core.dll's object
      {"lib/small/a.txt", "a"},
      {"lib/small/b.txt", "bb"},
      {"lib/small/c.txt", bytes_of(3000, 3)},
  };
  UpdateFixtureOptions chunked{.chunk_threshold = 4096, .files_per_chunk = 2};
};

TEST_F(Staging, WithoutACurrentInstallEveryObjectIsFetched) {
  auto fixture = publish(version1, chunked);
  auto staged = stage(fixture.manifest, false);
  ASSERT_TRUE(staged) << staged.error().message();
  // The folder is named after version and build, and keeps .partial while it is only staged.
  auto staging_dir = base / "versions/15.3.0-arm.partial";
  EXPECT_EQ(staged->staging_dir, staging_dir);
  EXPECT_EQ(staged->objects_dir, base / "update-staging");
  EXPECT_EQ(staged->base_dir, base);
  for (const auto& [path, content] : version1) EXPECT_EQ(read_text(staging_dir / path), content) << path;
  // Both paths draw on one object, so the second is a link to the first and not a second copy.
  EXPECT_EQ(inode(staging_dir / "lib/core.dll"), inode(staging_dir / "lib/copy-of-core.dll"));
  EXPECT_EQ(staged->reused_files, 0u);
  EXPECT_EQ(staged->fetched_objects, fixture.manifest.objects.size());
  // Fetched bytes and download progress are both counted in the manifest's object sizes, so the
  // last report has to reach exactly this sum.
  std::uint64_t weight = 0;
  for (const auto& o : fixture.manifest.objects) weight += o.size;
  EXPECT_EQ(staged->fetched_bytes, weight);
  EXPECT_FALSE(staged->copied);
  EXPECT_EQ(*parse_manifest(staged->manifest_json), fixture.manifest);
  EXPECT_EQ(object_requests(), fixture.manifest.objects.size());
  EXPECT_THAT(checks.seen, IsEmpty()) << "nothing to check without an install in use";
  ASSERT_FALSE(downloads.seen.empty());
  EXPECT_EQ(downloads.seen.back(), std::make_pair(weight, weight));
  EXPECT_THAT(staging_lines(), ElementsAre(fmt::format("Orchestrator update: reusing 0 files, fetching {} of {} objects",
                                                       fixture.manifest.objects.size(), fixture.manifest.objects.size())));
}

TEST_F(Staging, TheStagedExecutableCanStartOnBothRoads) {
  // Both turns stage the same version into the same folder, so the second has to replace what the
  // first left there.
  for (auto os : {TargetOs::Windows, TargetOs::MacOs}) {
    auto fixture = publish(version1, chunked);
    auto staged = stage(fixture.manifest, false, "", os);
    ASSERT_TRUE(staged) << staged.error().message();
    auto exe = fs::status(staged->staging_dir / "corvanta_orchestrator.exe").permissions();
    EXPECT_NE(exe & fs::perms::owner_exec, fs::perms::none);
    auto other = fs::status(staged->staging_dir / "lib/core.dll").permissions();
    EXPECT_EQ(other & fs::perms::owner_exec, fs::perms::none) << "only the executable";
  }
}

TEST_F(Staging, ManifestPathsFollowTheRoad) {
  // On the Windows road "\" separates: the file lands in a folder, and the executable's name
  // comes with its folder.
  Files files{{"bin/corvanta_orchestrator.exe", "exe"}, {"bin/x.dll", "x"}};
  auto fixture = publish(files, {.executable = "bin/corvanta_orchestrator.exe"});
  // Only the manifest is rewritten; the published objects keep their keys. The executable's name
  // has to change with the paths, or no staged file would match it.
  for (auto& f : fixture.manifest.files) std::replace(f.path.begin(), f.path.end(), '/', '\\');
  fixture.manifest.executable = "bin\\corvanta_orchestrator.exe";
  auto staged = stage(fixture.manifest, false);
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(read_text(staged->staging_dir / "bin/x.dll"), "x");
  EXPECT_NE(fs::status(staged->staging_dir / "bin/corvanta_orchestrator.exe").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

TEST_F(Staging, AnIdenticalInstallFetchesNoObject) {
  auto fixture = publish(version1, chunked);
  install_current(version1, fixture.manifest);
  auto staged = stage(fixture.manifest, true);
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(object_requests(), 0u);
  EXPECT_EQ(staged->reused_files, version1.size());
  EXPECT_EQ(staged->fetched_objects, 0u);
  EXPECT_EQ(staged->fetched_bytes, 0u);
  // One report of 0 of 0 still comes, so a progress display gets an end even when there is nothing
  // to download.
  EXPECT_THAT(downloads.seen, ElementsAre(std::make_pair(std::uint64_t{0}, std::uint64_t{0})));
  for (const auto& [path, content] : version1) {
    EXPECT_EQ(read_text(staged->staging_dir / path), content) << path;
    // Equal content has one source: core.dll and its copy may both link to either.
    std::set<ino_t> sources;
    for (const auto& [other, other_content] : version1)
      if (other_content == content) sources.insert(inode(base / "orchestrator" / other));
    EXPECT_TRUE(sources.contains(inode(staged->staging_dir / path))) << path << " is hard-linked";
  }
  // Counted per file, so the 120,000 bytes of core.dll go in twice: 543,012 bytes for the seven
  // files.
  std::uint64_t bytes = 0;
  for (const auto& [path, content] : version1) bytes += content.size();
  // The first report announces the total before any file is done, and the last one reaches it.
  ASSERT_GE(checks.seen.size(), 2u);
  EXPECT_EQ(checks.seen.front(), std::make_pair(std::uint64_t{0}, bytes));
  EXPECT_EQ(checks.seen.back(), std::make_pair(bytes, bytes));
  auto lines = staging_lines();
  // One line when the check starts, one when it ends, one for the plan. Thread count and duration
  // depend on the machine, so the first two are matched by pattern.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(fmt::format("Checking 7 files \\({} bytes\\) of the current install on [0-9]+ threads", bytes)));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex(
                            fmt::format("Checked 7 files \\({} bytes\\) of the current install in [0-9.]+(s|ms|µs|ns): 6 reusable", bytes)))
      << "core.dll and its copy share one hash";
  EXPECT_EQ(lines[2], fmt::format("Orchestrator update: reusing 7 files, fetching 0 of {} objects", fixture.manifest.objects.size()));
}

TEST_F(Staging, WhereLinksAreRefusedReusedFilesAreCopied) {
  auto fixture = publish(version1, chunked);
  install_current(version1, fixture.manifest);
  auto ctx = context(true);
  std::atomic<int> link_calls{0};
  // Refuses as a link across file systems would, and counts how often it is asked.
  ctx.file_ops.hard_link = [&link_calls](const fs::path&, const fs::path&) {
    ++link_calls;
    return std::make_error_code(std::errc::cross_device_link);
  };
  auto staged = drive(stage_into(fixture.manifest, ctx, ""));
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_TRUE(staged->copied);
  // The first refusal settles it for the whole run: the remaining files are copied without trying
  // a link again.
  EXPECT_EQ(link_calls.load(), 1);
  for (const auto& [path, content] : version1) {
    EXPECT_EQ(read_text(staged->staging_dir / path), content) << path;
    EXPECT_NE(inode(staged->staging_dir / path), inode(base / "orchestrator" / path)) << path << " is a copy";
  }
  EXPECT_NE(fs::status(staged->staging_dir / "corvanta_orchestrator.exe").permissions() & fs::perms::owner_exec,
            fs::perms::none)
      << "a copied executable starts too";
  std::size_t warnings = 0;
  // A single warning is expected for the run and not one for each of the seven files.
  for (const auto& r : logs.records()) warnings += r.level == log::Level::warn;
  EXPECT_EQ(warnings, 1u);
}

TEST_F(Staging, AMovedFileIsReusedByContent) {
  auto old_version = publish(version1, chunked);
  install_current(version1, old_version.manifest);
  Files version2 = version1;
  // Leaves six files: the library sits at a new path, its twin is gone, the executable has new
  // content and the four small files are unchanged.
  version2.erase("lib/core.dll");
  version2["bin/renamed-core.dll"] = version1.at("lib/core.dll");
  version2.erase("lib/copy-of-core.dll");
  version2["corvanta_orchestrator.exe"] = bytes_of(300'000, 9);  // changed
  auto fixture = publish(version2, {.version = "15.4.0", .chunk_threshold = 4096, .files_per_chunk = 2});
  auto staged = stage(fixture.manifest, true);
  ASSERT_TRUE(staged) << staged.error().message();
  // The old manifest lists this content under two paths, so either is a valid source for the link.
  auto linked = inode(staged->staging_dir / "bin/renamed-core.dll");
  EXPECT_TRUE(linked == inode(base / "orchestrator/lib/core.dll") || linked == inode(base / "orchestrator/lib/copy-of-core.dll"))
      << "linked from its old place";
  EXPECT_EQ(read_text(staged->staging_dir / "corvanta_orchestrator.exe"), version2.at("corvanta_orchestrator.exe"));
  EXPECT_EQ(staged->fetched_objects, 1u) << "only the changed executable";
  EXPECT_EQ(object_requests(), 1u);
  // Five of the six: all but the executable.
  EXPECT_EQ(staged->reused_files, version2.size() - 1);
  // Linked files share their inode with the install in use, so writing the new executable through
  // such a link would change the running version too.
  EXPECT_EQ(read_text(base / "orchestrator/corvanta_orchestrator.exe"), version1.at("corvanta_orchestrator.exe"))
      << "the install in use is only read";
}

TEST_F(Staging, WithoutAStoredManifestFilesAtTheNewPathsAreChecked) {
  Files current = version1;
  // "A" has the right length of 1 and must be hashed to be ruled out. The file after it has 15
  // bytes where 2 are expected, so its size alone rules it out. That leaves 6 files to check and 5
  // to reuse.
  current["lib/small/a.txt"] = "A";                 // same length, other content: fetched
  current["lib/small/b.txt"] = "longer than two";   // other length: never read
  install_current(current, std::nullopt);
  auto fixture = publish(version1, chunked);
  auto staged = stage(fixture.manifest, true);
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(staged->reused_files, version1.size() - 2);
  EXPECT_EQ(read_text(staged->staging_dir / "lib/small/a.txt"), "a");
  EXPECT_EQ(read_text(staged->staging_dir / "lib/small/b.txt"), "bb");
  auto lines = staging_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], ::testing::StartsWith("Checking 6 files ")) << "the file of the wrong length is left out";
}

TEST_F(Staging, OneFailingObjectCancelsTheRest) {
  Files files{{"corvanta_orchestrator.exe", "exe"}};
  for (int i = 0; i < 12; ++i) files[fmt::format("obj{:02}.dll", i)] = bytes_of(10'000 + i, 20 + i);
  auto fixture = publish(files);
  std::vector<std::string> paths;
  // Paths follow the manifest's object order, which is also the order in which downloads start;
  // the indexes below depend on that.
  for (const auto& object : fixture.manifest.objects) paths.push_back("/objects/" + object.key + ".zst");
  // Each file must have an object of its own here, or the slot arithmetic below would not hold.
  ASSERT_EQ(paths.size(), 13u);
  server.remove(paths[0]);                                               // answers 404, every time
  for (int i = 1; i < 8; ++i) server.script(paths[i], {Step::hang()});  // hold the other seven slots
  // Object tasks share ownership of the client, so this pointer expires only when the last of them
  // has ended.
  std::weak_ptr<const UpdateClient> watched = client;

  auto staged = stage(fixture.manifest, false);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().kind(), UpdateError::Kind::PerFileFailed);
  EXPECT_EQ(staged.error().message(), "per-file update failed: download: GET " + server.url(paths[0]) + ": 404 Not Found");
  // A 404 is tried again like other failures: six requests are made before the run gives up.
  EXPECT_EQ(server.count(paths[0]), 6u);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(server.count(paths[i]), 1u) << paths[i];

  // The seven hanging transfers are aborted and the queued objects never start: once the test
  // lets go of the client, every task lets go of it too.
  client.reset();
  // Real time, since the aborted tasks end on the runtime's threads while the test only waits.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!watched.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(watched.expired()) << "an object task is still running";
  // Objects 8 to 12 were still queued behind the eight slots when the first one failed.
  for (std::size_t i = 8; i < paths.size(); ++i) EXPECT_EQ(server.count(paths[i]), 0u) << paths[i];
}

TEST_F(Staging, EightDownloadsAtOnceLeaveTheRuntimesBlockingPoolFree) {
  Files files{{"corvanta_orchestrator.exe", "exe"}};
  for (int i = 0; i < 10; ++i) files[fmt::format("obj{:02}.dll", i)] = bytes_of(10'000 + i, 40 + i);
  auto fixture = publish(files);
  for (const auto& object : fixture.manifest.objects) server.script("/objects/" + object.key + ".zst", {Step::hang()});
  // Spawned rather than driven to its end, because the test has to look around while the downloads
  // hang.
  auto staging = asio::co_spawn(runtime.executor(), stage_into(fixture.manifest, context(false), ""), asio::use_future);
  ASSERT_TRUE(server.wait_for_requests(8));
  // Gives a ninth request time to show up; without the pause the count could be taken too early.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.requests().size(), 8u) << "eight objects at a time";

  // The supervisor's stops and port waits still find a thread.
  auto job = [] { return 42; };
  // Uses the same pool that the context hands to staging. If hanging downloads held its threads,
  // this job would not run and the wait would time out.
  auto answered = asio::co_spawn(runtime.executor(), run_blocking(runtime.blocking_pool(), job), asio::use_future);
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answered.get(), 42);

  server.stop();  // every transfer fails from here on, and the run with them
  while (staging.wait_for(1ms) != std::future_status::ready) clock.advance_to_next();
  auto staged = staging.get();
  ASSERT_FALSE(staged);
  // Which transfer fails first is open, so only the start of the text is fixed.
  EXPECT_THAT(staged.error().message(), ::testing::StartsWith("per-file update failed: download: "));
}

TEST_F(Staging, ALeftoverStagingFolderGoesAndItsDownloadsStay) {
  auto fixture = publish(version1, chunked);
  // The suffix goes before .partial and after update-staging, so a background run and a run
  // without a suffix have separate folders.
  write_text(base / "versions/15.3.0-arm.background.partial/leftover.txt", "from an earlier run");
  fixture.write_objects(base / "update-staging.background");
  auto staged = stage(fixture.manifest, false, std::string(background_suffix));
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(staged->staging_dir, base / "versions/15.3.0-arm.background.partial");
  EXPECT_EQ(staged->objects_dir, base / "update-staging.background");
  EXPECT_FALSE(fs::exists(staged->staging_dir / "leftover.txt"));
  EXPECT_EQ(object_requests(), 0u) << "objects downloaded by the earlier run are used as they are";
  // Counts the objects the plan needed, including those already on disk, so it can exceed the
  // number of requests.
  EXPECT_EQ(staged->fetched_objects, fixture.manifest.objects.size());
}

TEST_F(Staging, AReusedFileThatChangesAfterItsCheckIsCaught) {
  auto fixture = publish(version1, chunked);
  install_current(version1, fixture.manifest);
  // The last check report comes after the file was hashed and before it is linked, which is the
  // moment when a change would go unseen. Asking for done > 0 leaves out a report of 0 of 0.
  checks.also = [this](std::uint64_t done, std::uint64_t total) {
    if (done == total && done > 0) write_text(base / "orchestrator/corvanta_orchestrator.exe", "shorter now");
  };
  auto staged = stage(fixture.manifest, true);
  ASSERT_FALSE(staged);
  // The staged file is there but holds 11 bytes and not 300,000, and the final check reports that
  // as missing.
  EXPECT_EQ(staged.error().message(), "per-file update failed: corvanta_orchestrator.exe missing after install");
}

TEST(StagingNames, InstallFolderName) {
  struct Case {
    std::string version, build, name;
  };
  // Letters, digits, dots, hyphens and underscores stay; any other character becomes one
  // underscore. Separators go this way too, so x/../y stays a single folder name. The two-byte "ä"
  // gives one underscore, so the replacement works by character and not by byte.
  for (const auto& c : std::vector<Case>{{"15.3.0", "arm", "15.3.0-arm"},
                                         {"15.3.0", "arm 64", "15.3.0-arm_64"},
                                         {"15.3.0", "x/../y", "15.3.0-x_.._y"},
                                         {"1.0.0-rc.1+b_2", "x86_64", "1.0.0-rc.1_b_2-x86_64"},
                                         {"1.0", "ärm", "1.0-_rm"},
                                         {"1.0", "a\\b:c", "1.0-a_b_c"}})
    EXPECT_EQ(install_dir_name(c.version, c.build), c.name) << c.build;
}

TEST(StagingNames, HashingThreads) {
  // Twice the core count, held between 4 and 16: 3 gives 6, 1 would give 2 and is raised to 4, and
  // 64 would give 128 and is cut to 16.
  EXPECT_EQ(hashing_threads(8), 16u);
  EXPECT_EQ(hashing_threads(1), 4u);
  EXPECT_EQ(hashing_threads(0), 4u) << "when the system cannot tell";
  EXPECT_EQ(hashing_threads(3), 6u);
  EXPECT_EQ(hashing_threads(64), 16u);
}

TEST(StagingPlan, ReuseByContentAndFetchInObjectOrder) {
  Manifest m;
  // Files b and c share the chunk o1, while a and d have objects of their own. The files name o2
  // first, but the objects list o1 first.
  m.files = {{"a", 1, "h1", "o2"}, {"b", 1, "h2", "o1"}, {"c", 1, "h3", "o1"}, {"d", 1, "h4", "o3"}};
  m.objects = {{"o1", ObjectKind::Chunk, 2}, {"o2", ObjectKind::File, 1}, {"o3", ObjectKind::File, 1}};
  // b and d are found by hash, even though b's source has another name. That leaves a and c to
  // fetch, and o3 is needed by nobody.
  auto planned = plan(m, ReuseMap{{"h2", "/current/old-b"}, {"h4", "/current/d"}});
  ASSERT_EQ(planned.reuse.size(), 2u);
  EXPECT_EQ(planned.reuse[0], std::make_pair(fs::path("/current/old-b"), std::string("b")));
  EXPECT_EQ(planned.reuse[1], std::make_pair(fs::path("/current/d"), std::string("d")));
  ASSERT_EQ(planned.fetch.size(), 2u);
  // o1 comes before o2 although file a, which needs o2, is listed first: the fetch order follows
  // the objects.
  EXPECT_EQ(planned.fetch[0].object.key, "o1");
  // Only c is to be unpacked from the chunk, since b comes from the install in use.
  ASSERT_EQ(planned.fetch[0].files.size(), 1u);
  EXPECT_EQ(planned.fetch[0].files[0].path, "c");
  EXPECT_EQ(planned.fetch[0].file_count, 2u) << "the reused file still counts towards the bound";
  EXPECT_EQ(planned.fetch[1].object.key, "o2");
}

}  // namespace
}  // namespace corvanta::orchestrator_update
