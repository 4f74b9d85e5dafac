// The install folders below the base folder: swapping a staged install in, moving an install in
// use aside, rolling back to the previous install, repairing a swap that a kill interrupted,
// and pruning.
#include "orchestrator_update/install_folders.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <map>
#include <optional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator_update/staging.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using corvanta::testing::read_text;
using corvanta::testing::TempDir;
using corvanta::testing::VirtualClock;
using corvanta::testing::write_text;

constexpr std::string_view current = "orchestrator";
constexpr std::string_view previous = "orchestrator.previous";
constexpr std::string_view failed = "orchestrator.failed";
constexpr std::string_view manifest_file = "orchestrator.manifest.json";
// The path holds a folder of its own, so a staged install lies two levels below the base folder,
// where read_state does not see it.
const std::string staged_rel = "versions/15.4.0-arm.partial";

// What lies in the base folder: each install folder by the label in its `id` file, and the
// stored manifest's text.
using State = std::map<std::string, std::string>;

// A name may be a path with folders in it, as staged_rel is. No folder is created here, so
// write_text has to make the missing parents. The exe text is built from the label, which lets a
// test tell that a folder moved as a whole and not just its `id`.
void lay_out(const fs::path& base, const State& state) {
  for (const auto& [name, label] : state) {
    if (name == manifest_file) {
      write_text(base / name, label);
    } else {
      write_text(base / name / "id", label);
      write_text(base / name / "corvanta_orchestrator.exe", "exe of " + label);
    }
  }
}

// Looks at the three install folders and the stored manifest and nothing else, so staged installs
// and object folders need checks of their own. An absent entry leaves no key, so comparing the
// maps also proves that a folder is gone.
State read_state(const fs::path& base) {
  State state;
  for (auto name : {current, previous, failed}) {
    if (fs::exists(base / name)) state[std::string(name)] = read_text(base / name / "id");
  }
  if (fs::exists(base / manifest_file)) state[std::string(manifest_file)] = read_text(base / manifest_file);
  return state;
}

// The folder states a swap, a rollback and a repair meet.
struct FolderCase {
  std::string name;
  State before;
  State after_swap;
  State after_restore;  // empty: restore_previous answers "no previous ..." and changes nothing
  State after_recover;
};

// Take "failed + previous". The swap clears the previous install and has no current one to move
// aside, so the staged one becomes current and the failed one stays. A restore renames the
// previous install to current and leaves no failed one. A repair does the same rename but does not
// touch the failed folder.
std::vector<FolderCase> folder_cases() {
  std::string cur = "current", prev = "previous", fail = "failed", m = R"({"old":true})", n = R"({"new":true})";
  std::string mf(manifest_file), c(current), p(previous), f(failed);
  return {
      {"current only", {{c, cur}, {mf, m}}, {{c, "staged"}, {p, cur}, {mf, n}}, {}, {{c, cur}, {mf, m}}},
      {"current + previous",
       {{c, cur}, {p, prev}, {mf, m}},
       {{c, "staged"}, {p, cur}, {mf, n}},
       {{c, prev}},
       {{c, cur}, {p, prev}, {mf, m}}},
      {"previous only", {{p, prev}, {mf, m}}, {{c, "staged"}, {mf, n}}, {{c, prev}}, {{c, prev}}},
      {"failed + previous", {{f, fail}, {p, prev}}, {{c, "staged"}, {f, fail}, {mf, n}}, {{c, prev}}, {{c, prev}, {f, fail}}},
      {"current + failed",
       {{c, cur}, {f, fail}, {mf, m}},
       {{c, "staged"}, {p, cur}, {f, fail}, {mf, n}},
       {},
       {{c, cur}, {f, fail}, {mf, m}}},
  };
}

class InstallFolders : public ::testing::Test {
 protected:
  fs::path base() const { return root.path(); }
  fs::path staged() const { return root / staged_rel; }
  // Has to run after the base folder was emptied, since that takes the staged install with it, and
  // again before each further swap, because a swap that works uses it up.
  void stage_new() { lay_out(base(), {{staged_rel, "staged"}}); }

  TempDir root;
  // Time stands still until a test advances it, so a call that pauses between tries has to run on
  // a second thread.
  VirtualClock clock;
  log::Capture logs;
};

TEST_F(InstallFolders, SwapTableOverTheFolderStates) {
  for (const auto& c : folder_cases()) {
    // The rows share one base folder. Without emptying it, what one row leaves behind would show
    // up in the state of the next.
    fs::remove_all(base());
    fs::create_directories(base());
    lay_out(base(), c.before);
    stage_new();
    ASSERT_TRUE(swap_in(base(), staged(), R"({"new":true})", clock)) << c.name;
    EXPECT_EQ(read_state(base()), c.after_swap) << c.name;
    // read_state does not cover `versions`, so this is what shows that the staged folder was moved
    // and not copied.
    EXPECT_FALSE(fs::exists(staged())) << c.name;
    EXPECT_EQ(read_text(base() / current / "corvanta_orchestrator.exe"), "exe of staged") << c.name;
  }
}

TEST_F(InstallFolders, RestorePreviousTableOverTheFolderStates) {
  for (const auto& c : folder_cases()) {
    fs::remove_all(base());
    fs::create_directories(base());
    lay_out(base(), c.before);
    auto restored = restore_previous(base(), clock);
    // The empty state cannot be mistaken for a result: a restore that works leaves at least a
    // current install. It marks the rows without a previous install, "current only" and "current +
    // failed".
    if (c.after_restore.empty()) {
      ASSERT_FALSE(restored) << c.name;
      EXPECT_EQ(restored.error().message(), "no previous orchestrator install to restore");
      EXPECT_EQ(read_state(base()), c.before) << c.name << ": nothing changes";
    } else {
      ASSERT_TRUE(restored) << c.name << ": " << restored.error().message();
      EXPECT_EQ(read_state(base()), c.after_restore) << c.name << ": no stored manifest, no failed install";
    }
    // Holds on both branches: either there was no previous install to begin with, or the restore
    // renamed it to the current one.
    EXPECT_EQ(has_previous_install(base()), false) << c.name;
  }
}

TEST_F(InstallFolders, RecoverTableOverTheFolderStates) {
  for (const auto& c : folder_cases()) {
    fs::remove_all(base());
    fs::create_directories(base());
    lay_out(base(), c.before);
    logs.clear();
    recover_interrupted_swap(base());
    EXPECT_EQ(read_state(base()), c.after_recover) << c.name;
    // In this table each row without a current install has a previous one, so the missing current
    // install alone decides that the repair acts. A row with neither would need a further
    // condition here.
    bool acted = !c.before.contains(std::string(current));
    if (acted) {
      EXPECT_THAT(logs.messages(install_folders_log_target),
                  ElementsAre("Restored the previous orchestrator install after an interrupted update"))
          << c.name;
    } else {
      EXPECT_THAT(logs.messages(install_folders_log_target), IsEmpty()) << c.name;
    }
  }
}

// Runs swap_in in a child process that is killed (SIGKILL) right before its `kill_at`-th
// file-system operation; answers whether the kill happened.
bool swap_in_killed_at(const fs::path& base, const fs::path& staged, int kill_at) {
  // The child works on its own copy of the counter and the hooks and shares the folders on disk
  // with the parent. How it ended is the one answer the parent gets from it directly.
  pid_t pid = ::fork();
  if (pid == 0) {
    int calls = 0;
    auto step = [&calls, kill_at] {
      // The count is compared before it goes up, so kill_at 0 dies before the first operation and
      // kill_at 2 after two have run. SIGKILL cannot be caught, so no destructor or clean-up code
      // runs in the child.
      if (calls++ == kill_at) ::raise(SIGKILL);
    };
    const auto& real = FileOps::real();
    // hard_link goes straight through uncounted, so the operation numbers cover renames, removals
    // and written files. One more such call in swap_in shifts the numbers that the test table
    // relies on.
    FileOps ops{
        .rename = [&](const fs::path& a, const fs::path& b) { step(); return real.rename(a, b); },
        .remove_all = [&](const fs::path& a) { step(); return real.remove_all(a); },
        .hard_link = real.hard_link,
        .write_file = [&](const fs::path& a, std::string_view text) { step(); return real.write_file(a, text); },
    };
    // The child uses the system clock, as nothing in it would advance a virtual one. It then
    // leaves through `_exit`, so it does not return into the test body, and neither the fixture's
    // destructors nor the exit handlers run a second time.
    auto swapped = swap_in(base, staged, R"({"new":true})", system_clock(), ops);
    ::_exit(swapped ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  // Death by signal is looked at first, because the exit code has a meaning only after a normal
  // exit. A child that ran to its end must report 0, which means that swap_in succeeded.
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return true;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return false;
}

// The number of operations depends on the start. With a previous install there are four: clear it,
// rename the current one aside, rename the staged one in, write the manifest. Without a previous
// install there is no clearing to count, which leaves three, and with nothing installed just the
// last two remain.
TEST_F(InstallFolders, KillAtEachStepOfSwapInIsRecoveredAtTheNextStart) {
  std::string c(current), p(previous), mf(manifest_file), m = R"({"old":true})", n = R"({"new":true})";
  struct Case {
    std::string name;
    State before;
    // After the kill before operation 0, 1, 2 ... and the repair at the next start; the last
    // row is the swap that ran to its end.
    std::vector<State> recovered;
  };
  std::vector<Case> cases{
      {"current + previous",
       {{c, "current"}, {p, "previous"}, {mf, m}},
       {
           {{c, "current"}, {p, "previous"}, {mf, m}},  // before clearing the previous install
           {{c, "current"}, {mf, m}},                   // before moving the current one aside
           {{c, "current"}},                            // between the renames: renamed back, manifest forgotten
           {{c, "staged"}, {p, "current"}, {mf, m}},    // before storing the manifest: a stale one costs a rehash
           {{c, "staged"}, {p, "current"}, {mf, n}},
       }},
      {"current only",
       {{c, "current"}, {mf, m}},
       {
           {{c, "current"}, {mf, m}},
           {{c, "current"}},
           {{c, "staged"}, {p, "current"}, {mf, m}},
           {{c, "staged"}, {p, "current"}, {mf, n}},
       }},
      {"nothing installed", {}, {{}, {{c, "staged"}}, {{c, "staged"}, {mf, n}}}},
  };
  for (const auto& k : cases) {
    // The last index lies one past the final operation: with five rows, 0 to 3 kill the child and
    // 4 lets the swap finish.
    for (std::size_t kill_at = 0; kill_at < k.recovered.size(); ++kill_at) {
      fs::remove_all(base());
      fs::create_directories(base());
      lay_out(base(), k.before);
      stage_new();
      bool killed = swap_in_killed_at(base(), staged(), static_cast<int>(kill_at));
      // Guards the table as well: an operation added to swap_in would get the last row killed, and
      // one taken away would let an earlier row finish.
      EXPECT_EQ(killed, kill_at + 1 < k.recovered.size()) << k.name << " at " << kill_at;
      // The repair runs in the parent, which has just the folders on disk to go by, as a new start
      // would.
      recover_interrupted_swap(base());
      EXPECT_EQ(read_state(base()), k.recovered[kill_at]) << k.name << ", killed before operation " << kill_at;
      // What is left over is pruned at the next recorded install.
      prune_installs(base());
      EXPECT_FALSE(fs::exists(base() / previous)) << k.name;
      // A kill before the staged folder is renamed leaves it behind, and the repair does not
      // finish that swap. Pruning is what removes it.
      EXPECT_FALSE(fs::exists(staged())) << k.name;
    }
  }
}

TEST_F(InstallFolders, MoveAsideRenamesTwentyTimes250msApart) {
  // Filled on the thread that runs move_aside and read after its future has delivered, so it needs
  // no lock.
  std::vector<Clock::steady::time_point> renames;
  int succeed_at = 0;  // 0: never
  FileOps ops = FileOps::real();
  // Nothing is renamed on disk, so `a` and `b` need not exist. The time is noted before the
  // outcome is chosen, so failed tries are recorded too.
  ops.rename = [&](const fs::path&, const fs::path&) {
    renames.push_back(clock.now());
    // The size already includes this try, so 5 means that the fifth rename succeeds after four
    // failures.
    if (succeed_at != 0 && static_cast<int>(renames.size()) == succeed_at) return Status{};
    return Status(fs_util::io_failure(std::make_error_code(std::errc::device_or_resource_busy)));
  };
  auto run = [&] {
    renames.clear();
    logs.clear();
    auto t0 = clock.now();
    auto moving = std::async(std::launch::async, [&] { return move_aside(base() / "a", base() / "b", clock, ops); });
    while (moving.wait_for(1ms) != std::future_status::ready) {
      // Time moves on only once move_aside is asleep on the clock. Advancing earlier would count
      // the pause before the sleep began, and the next rename would come at the wrong time.
      if (clock.wait_for_blocking_sleepers(1, 10ms)) clock.advance(move_aside_pause);
    }
    auto result = moving.get();
    // The first try comes at once and each later one after a further pause, so the twentieth comes
    // at 19 * 250 ms = 4.75 s.
    for (std::size_t i = 0; i < renames.size(); ++i) EXPECT_EQ(renames[i] - t0, i * 250ms) << "rename " << i;
    return result;
  };

  auto never = run();
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().code(), std::make_error_code(std::errc::device_or_resource_busy));
  EXPECT_EQ(renames.size(), 20u);
  auto warns = logs.messages(install_folders_log_target);
  // A warning announces a retry, so the twentieth failure logs none and is returned as the error
  // instead.
  ASSERT_EQ(warns.size(), 19u);
  EXPECT_EQ(warns.front(), "Could not move the orchestrator install in use aside (" +
                               std::make_error_code(std::errc::device_or_resource_busy).message() + "); retrying");

  // The rename hook holds this variable by reference, so the new value takes effect in the next
  // run.
  succeed_at = 5;
  EXPECT_TRUE(run());
  EXPECT_EQ(renames.size(), 5u) << "the first success ends it";
  EXPECT_EQ(logs.messages(install_folders_log_target).size(), 4u);
}

TEST_F(InstallFolders, SwapInFailuresStopWhereTheyHappen) {
  std::string c(current), p(previous), mf(manifest_file), m = R"({"old":true})";
  auto broken = std::make_error_code(std::errc::permission_denied);
  struct Case {
    std::string name;
    // Replaces one operation and leaves the others real, so the steps before the failure do happen
    // on disk and show up in `after`.
    std::function<void(FileOps&)> break_op;
    std::string error;
    State after;
  };
  std::vector<Case> cases{
      {"previous cannot be cleared",
       [&](FileOps& ops) { ops.remove_all = [&](const fs::path&) { return Status(fs_util::io_failure(broken)); }; },
       "clear previous install: " + broken.message(),
       {{c, "current"}, {p, "previous"}, {mf, m}}},
      {"current cannot be moved",
       [&](FileOps& ops) {
         // The previous install has been cleared by the time this rename is tried, which is why
         // `after` lacks it. Choosing by the source name leaves other renames working.
         ops.rename = [&](const fs::path& from, const fs::path& to) {
           return from.filename() == current ? Status(fs_util::io_failure(broken)) : FileOps::real().rename(from, to);
         };
       },
       "move current install: " + broken.message(),
       {{c, "current"}, {mf, m}}},
      {"staged cannot be renamed",
       [&](FileOps& ops) {
         // This is the second rename, so the install in use already lies at the previous path and
         // none is current. The old manifest is still there, because the new one is written after
         // both renames.
         ops.rename = [&](const fs::path& from, const fs::path& to) {
           return from.filename() == "15.4.0-arm.partial" ? Status(fs_util::io_failure(broken)) : FileOps::real().rename(from, to);
         };
       },
       "finish install: " + broken.message(),
       {{p, "current"}, {mf, m}}},
  };
  for (const auto& k : cases) {
    fs::remove_all(base());
    fs::create_directories(base());
    lay_out(base(), {{c, "current"}, {p, "previous"}, {mf, m}});
    stage_new();
    FileOps ops = FileOps::real();
    k.break_op(ops);
    // A current install that cannot be moved makes swap_in pause on the virtual clock between its
    // tries, so it runs on its own thread while the loop below moves time on.
    auto swapping = std::async(std::launch::async, [&] { return swap_in(base(), staged(), "{}", clock, ops); });
    while (swapping.wait_for(1ms) != std::future_status::ready) clock.advance_to_next();
    auto swapped = swapping.get();
    ASSERT_FALSE(swapped) << k.name;
    EXPECT_EQ(swapped.error().message(), k.error);
    EXPECT_EQ(read_state(base()), k.after) << k.name;
  }

  // A manifest that cannot be stored does not fail the swap.
  fs::remove_all(base());
  lay_out(base(), {{c, "current"}});
  stage_new();
  FileOps ops = FileOps::real();
  ops.write_file = [&](const fs::path&, std::string_view) { return Status(fs_util::io_failure(broken)); };
  logs.clear();
  // Called directly, as no rename fails here and so no pause needs the clock moved. Both renames
  // are done before the manifest is written, so the new install is in place when that fails.
  ASSERT_TRUE(swap_in(base(), staged(), "{}", clock, ops));
  EXPECT_THAT(logs.messages(install_folders_log_target),
              ElementsAre("Could not store the manifest of the installed orchestrator: " + broken.message()));
}

TEST_F(InstallFolders, RestorePreviousFailuresAndTheRepairAfterThem) {
  std::string c(current), p(previous), f(failed);
  auto broken = std::make_error_code(std::errc::permission_denied);
  lay_out(base(), {{c, "current"}, {p, "previous"}, {f, "failed"}});
  FileOps ops = FileOps::real();
  // Clearing the failed install comes before the renames, so this failure leaves the current and
  // previous installs where the rest of the test needs them.
  ops.remove_all = [&](const fs::path&) { return Status(fs_util::io_failure(broken)); };
  auto cleared = restore_previous(base(), clock, ops);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message(), "clear failed install: " + broken.message());

  fs::remove_all(base() / failed);
  ops = FileOps::real();
  // Moving the current install to the failed path works, and the rename after it breaks.
  ops.rename = [&](const fs::path& from, const fs::path& to) {
    return from.filename() == previous ? Status(fs_util::io_failure(broken)) : FileOps::real().rename(from, to);
  };
  auto restored = restore_previous(base(), clock, ops);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message(), "restore previous install: " + broken.message());
  // No install is current at this point. A kill between the renames of a swap also leaves a
  // previous install and no current one, so the same repair serves both.
  EXPECT_EQ(read_state(base()), (State{{p, "previous"}, {f, "current"}}));
  recover_interrupted_swap(base());
  EXPECT_EQ(read_state(base()), (State{{c, "previous"}, {f, "current"}})) << "the next start brings it back";

  // A repair whose rename fails logs at error and leaves everything as it was.
  fs::remove_all(base() / current);
  lay_out(base(), {{p, "previous"}});
  logs.clear();
  // `ops` still holds the rename that fails for the previous install.
  recover_interrupted_swap(base(), ops);
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::error);
  EXPECT_EQ(records[0].message, "Could not restore the previous orchestrator install from " + (base() / previous).string() +
                                    ": " + broken.message());
}

TEST_F(InstallFolders, HasPreviousInstallSeesAnythingAtThatPath) {
  EXPECT_FALSE(has_previous_install(base()));
  write_text(base() / previous, "a file counts too");
  EXPECT_TRUE(has_previous_install(base()));
  // A base folder that does not exist answers false as well.
  EXPECT_FALSE(has_previous_install(base() / "missing"));
}

TEST_F(InstallFolders, PruneRemovesEveryOldFolderButNeverTheCurrentInstall) {
  std::string c(current), p(previous), f(failed);
  lay_out(base(), {{c, "current"}, {p, "previous"}, {f, "failed"}, {"versions/15.3.0-arm.partial", "v1"},
                   {"versions/15.4.0-arm.background.partial", "v2"}});
  write_text(base() / "orchestrator.previous.manifest.json", "{}");
  write_text(base() / "orchestrator.manifest.json", "{}");
  write_text(base() / "update-staging/abc.zst", "object");
  write_text(base() / "update-staging.background/abc.zst.partial", "object");
  write_text(base() / "versions/notes.txt", "a file in versions stays");
  prune_installs(base());
  EXPECT_TRUE(fs::exists(base() / current / "id"));
  EXPECT_TRUE(fs::exists(base() / "orchestrator.manifest.json"));
  EXPECT_TRUE(fs::exists(base() / "versions/notes.txt"));
  for (auto gone : {"orchestrator.previous", "orchestrator.failed", "update-staging", "update-staging.background",
                    "versions/15.3.0-arm.partial", "versions/15.4.0-arm.background.partial",
                    "orchestrator.previous.manifest.json"})
    EXPECT_FALSE(fs::exists(base() / gone)) << gone;
  auto lines = logs.messages(install_folders_log_target);
  // Seven paths are checked as gone, yet six lines are expected, one for each removed folder; the
  // previous install's manifest gets none.
  ASSERT_EQ(lines.size(), 6u);
  // Fixed positions are checked for two folders with fixed names. The version folders are left
  // out, as a directory listing has no set order.
  EXPECT_EQ(lines[0], "Removed old orchestrator install " + (base() / previous).string());
  EXPECT_EQ(lines[3], "Removed old orchestrator install " + (base() / "update-staging.background").string());

  // A removal that fails is logged and the next candidate is tried.
  lay_out(base(), {{p, "previous"}, {f, "failed"}});
  auto broken = std::make_error_code(std::errc::permission_denied);
  FileOps ops = FileOps::real();
  // Fails for the previous install, which is tried first, so the line about the failed install
  // proves that pruning went on.
  ops.remove_all = [&](const fs::path& path) {
    return path.filename() == previous ? Status(fs_util::io_failure(broken)) : FileOps::real().remove_all(path);
  };
  logs.clear();
  prune_installs(base(), ops);
  EXPECT_THAT(logs.messages(install_folders_log_target),
              ElementsAre("Could not remove old orchestrator install " + (base() / previous).string() + ": " +
                              broken.message(),
                          "Removed old orchestrator install " + (base() / failed).string()));
  prune_installs(root / "no such base");  // nothing there: nothing to do, no failure
}

TEST_F(InstallFolders, SwapRunsOnTheBlockingPoolAndDropsTheObjects) {
  Runtime runtime(1, 2);
  std::string c(current), p(previous), mf(manifest_file);
  lay_out(base(), {{c, "current"}});
  stage_new();
  write_text(base() / "update-staging/k.zst", "object");
  // The counters are made-up values, as nothing was fetched here. Finding them in the stats shows
  // that swap passes them on and does not count for itself.
  StagedInstall staged_install{
      .base_dir = base(),
      .staging_dir = staged(),
      .objects_dir = base() / "update-staging",
      .manifest_json = R"({"new":true})",
      .started = clock.now(),
      .reused_files = 3,
      .fetched_objects = 2,
      .fetched_bytes = 1234,
      .copied = true,
  };
  // `started` was taken before this step, so the elapsed time comes out as exactly 5 s.
  clock.advance(5s);
  // get() holds the test until the coroutine is done, so the clock and staged_install outlive its
  // use of them.
  auto stats = asio::co_spawn(runtime.executor(), swap(staged_install, runtime.blocking_pool(), clock), asio::use_future).get();
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->elapsed, 5s);
  EXPECT_EQ(stats->reused_files, 3u);
  EXPECT_EQ(stats->fetched_objects, 2u);
  EXPECT_EQ(stats->fetched_bytes, 1234u);
  EXPECT_TRUE(stats->copied);
  EXPECT_EQ(read_state(base()), (State{{c, "staged"}, {p, "current"}, {mf, R"({"new":true})"}}));
  EXPECT_FALSE(fs::exists(base() / "update-staging"));

  // A failed swap keeps the objects for the next attempt.
  write_text(base() / "update-staging/k.zst", "object");
  // This folder does not exist, so the swap breaks at its second rename. The "finish install" in
  // the message tells that the install in use had been moved aside by then.
  staged_install.staging_dir = base() / "versions/none.partial";
  auto failed_swap =
      asio::co_spawn(runtime.executor(), swap(staged_install, runtime.blocking_pool(), clock), asio::use_future).get();
  ASSERT_FALSE(failed_swap);
  EXPECT_EQ(failed_swap.error().kind(), UpdateError::Kind::PerFileFailed);
  EXPECT_EQ(failed_swap.error().message(),
            "per-file update failed: swap in: finish install: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_TRUE(fs::exists(base() / "update-staging/k.zst"));
}

}  // namespace
}  // namespace corvanta::orchestrator_update
