/*
 * Checks the base layer: chained results, atomic file writes, child environment blocks, the test
 * clock, state kept by an application handle, and the XDG folders. File tests work in a temporary
 * folder of their own, while the environment tests change variables of the whole test process. The
 * clock tests first wait until the sleepers are registered and only then move virtual time; real
 * waits serve just to let other threads run.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/fs_util.hpp"
#include "base/process_env.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "support/recording_app_handle.hpp"
#include "support/replacement_witness.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Result<int> parse_positive(int v) {
  if (v <= 0) return failf("not positive: {}", v);
  return v;
}

// `CORVANTA_TRY` returns the error from this function at once, so for -1 the multiplication is not
// reached.
Result<int> doubled_positive(int v) {
  int p = CORVANTA_TRY(parse_positive(v));
  return p * 2;
}

TEST(Result, ChainingStopsAtTheFirstError) {
  EXPECT_EQ(doubled_positive(4).value(), 8);
  EXPECT_EQ(doubled_positive(-1).error().message(), "not positive: -1");
  // The first step succeeds with 3 and the second gets 3 - 5 = -2, so the error must come from the
  // second.
  auto chained = and_then(parse_positive(3), [](int v) { return parse_positive(v - 5); });
  EXPECT_EQ(chained.error().message(), "not positive: -2");
  auto mapped = transform(parse_positive(3), [](int v) { return std::to_string(v); });
  EXPECT_EQ(mapped.value(), "3");
  // The mapping may change the error's type: here an `Error` becomes the length of its message,
  // 15.
  auto renamed = map_error(parse_positive(0), [](Error e) { return e.message().size(); });
  EXPECT_EQ(renamed.error(), std::string("not positive: 0").size());
}

TEST(AtomicWrite, ReplacesTheWholeFileAndLeavesNoTemporary) {
  testing::TempDir dir;
  auto path = dir / "cache-encryption-flag";
  ASSERT_TRUE(fs_util::write_atomic(path, "false"));
  // The second write meets an existing file, so it covers both the replacement and the requested
  // permissions.
  ASSERT_TRUE(fs_util::write_atomic(path, "true", fs::perms(0600)));
  EXPECT_EQ(fs_util::read_file(path).value(), "true");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
  // A temporary file left behind would make this count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The check above would pass with a write into the file itself; these readers tell the two apart.
TEST(AtomicWrite, ReadersSeeTheOldFileOrTheNewOneNeverAPart) {
  testing::TempDir dir;
  auto path = dir / "settings.json";
  const std::string before(50000, 'o'), after(50000, 'n');
  ASSERT_TRUE(fs_util::write_atomic(path, before));
  auto seen = testing::witness_replacement(path, {before, after}, [&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(fs_util::write_atomic(path, i % 2 ? before : after));
  });
  EXPECT_EQ(seen.held_after, before) << "the file was rewritten in place";
  EXPECT_TRUE(seen.torn.empty()) << seen.torn.front().size() << " bytes";
  // The last round is i = 99, which is odd, so the file ends with `before`.
  EXPECT_EQ(fs_util::read_file(path).value(), before);
}

// The write does not create the missing parent folder; writing and reading report the same kind.
TEST(AtomicWrite, AMissingFolderIsAnErrorWithItsKind) {
  testing::TempDir dir;
  auto r = fs_util::write_atomic(dir / "missing" / "file", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(fs_util::error_kind_name(r.error().code()), "NotFound");
  EXPECT_EQ(fs_util::error_kind_name(fs_util::read_file(dir / "nope").error().code()), "NotFound");
}

TEST(ProcessEnv, ChildBlocksOverlayTheEnvironment) {
  process_env::set("CORVANTA_TEST_VAR", "from-env");
  process_env::set("CORVANTA_TEST_KEPT", "kept");
  // The map wins over the process environment, and the value "x=y" shows that an equals sign
  // inside a value survives.
  auto block = process_env::block_with(std::map<std::string, std::string>{{"CORVANTA_TEST_VAR", "from-map"}, {"NEW_ONE", "x=y"}});
  auto has = [&](const std::string& e) { return std::find(block.begin(), block.end(), e) != block.end(); };
  EXPECT_TRUE(has("CORVANTA_TEST_VAR=from-map"));
  EXPECT_TRUE(has("CORVANTA_TEST_KEPT=kept"));
  EXPECT_TRUE(has("NEW_ONE=x=y"));
  // The old entry must be gone, not merely followed by the new one.
  EXPECT_FALSE(has("CORVANTA_TEST_VAR=from-env"));
  process_env::unset("CORVANTA_TEST_VAR");
  EXPECT_FALSE(process_env::get("CORVANTA_TEST_VAR"));
  EXPECT_EQ(process_env::get("CORVANTA_TEST_KEPT"), "kept");
}

TEST(VirtualClock, SleepersWakeOnlyWhenTimeReachesTheirDeadline) {
  testing::VirtualClock clock;
  Runtime runtime(2, 1);
  std::atomic<int> woke{0};
  auto sleeper = [](Clock* c, std::atomic<int>* w, std::chrono::seconds d) -> asio::awaitable<void> {
    co_await c->sleep_for(d);
    w->fetch_add(1);
  };
  runtime.spawn(sleeper(&clock, &woke, 15s));
  runtime.spawn(sleeper(&clock, &woke, 60s));
  // Both sleepers must be waiting before time moves. One that began after the 14 s step would be
  // due at 29 s instead of 15 s.
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  auto start = clock.now();

  clock.advance(14s);
  // Gives a sleeper that woke too early real time to show itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woke, 0);
  clock.advance(1s);
  // The coroutine resumes on a runtime thread, so the count is polled for about a second at most.
  for (int i = 0; i < 200 && woke < 1; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(woke, 1);
  // Jumps from 15 s to the next deadline at 60 s, so the total below is exactly 60 s.
  EXPECT_TRUE(clock.advance_to_next());
  for (int i = 0; i < 200 && woke < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(woke, 2);
  EXPECT_EQ(clock.now() - start, 60s);
  // With no sleeper left there is no deadline to jump to.
  EXPECT_FALSE(clock.advance_to_next());
}

TEST(VirtualClock, BlockingSleepsWakeToo) {
  testing::VirtualClock clock;
  auto done = std::async(std::launch::async, [&] { clock.sleep_blocking(4s); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // The 20 ms are real time: while the virtual clock stands still, the blocked thread must not
  // return.
  EXPECT_EQ(done.wait_for(20ms), std::future_status::timeout);
  clock.advance(4s);
  EXPECT_EQ(done.wait_for(2s), std::future_status::ready);
}

// A type of its own, because the handle finds managed state by type.
struct Counter {
  int value = 0;
};

TEST(AppHandle, ManagedStateByTypeAndRecordedEvents) {
  testing::TempDir dir;
  testing::RecordingAppHandle app(dir.path(), system_clock());
  EXPECT_EQ(app.try_state<Counter>(), nullptr);
  EXPECT_TRUE(app.manage(std::make_shared<Counter>(Counter{7})));
  EXPECT_FALSE(app.manage(std::make_shared<Counter>(Counter{8})));  // one value per type
  EXPECT_EQ(app.try_state<Counter>()->value, 7);

  app.emit("ORCHESTRATOR_SUPERVISOR_STATE", {{"attempts", 0}});
  app.emit_to("main", "runScheduledTask", nullptr);
  ASSERT_EQ(app.events().size(), 2u);
  EXPECT_EQ(app.events()[1].window, "main");
  EXPECT_EQ(app.payloads("ORCHESTRATOR_SUPERVISOR_STATE")[0]["attempts"], 0);
  for (const auto* p : {&app.paths().config, &app.paths().log, &app.paths().resources}) EXPECT_TRUE(fs::is_directory(*p));
}

TEST(AppPaths, XdgFoldersFollowTheEnvironment) {
  process_env::set("XDG_CONFIG_HOME", "/tmp/cfg-home");
  // A relative path in an XDG variable is ignored, so the data folder falls back to .local/share
  // under `HOME`, while the absolute config path is taken.
  process_env::set("XDG_DATA_HOME", "relative/ignored");
  process_env::set("HOME", "/home/someone");
  auto p = AppPaths::xdg("ai.corvanta.desktop");
  EXPECT_EQ(p.config, fs::path("/tmp/cfg-home/ai.corvanta.desktop"));
  EXPECT_EQ(p.data, fs::path("/home/someone/.local/share/ai.corvanta.desktop"));
  EXPECT_EQ(p.log, p.data / "logs");
  process_env::unset("XDG_CONFIG_HOME");
  process_env::unset("XDG_DATA_HOME");
}

}  // namespace
}  // namespace corvanta
