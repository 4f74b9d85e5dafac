// The sweep of an orchestrator left behind by an earlier run of the client, and the process
// table it reads.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "fake.hpp"
#include "orchestrator/process_metadata.hpp"
#include "orchestrator/stop.hpp"
#include "platform/process_table.hpp"
#include "support/recording_app_handle.hpp"

namespace corvanta::orchestrator {
namespace {

using namespace corvanta::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An orchestrator "left behind": spawned through an application handle of its own (so it is
// recorded in that one's data folder) and waited for until it listens. Every process of its tree
// notes SIGTERM in `term`.
struct Previous {
  TempDir dir;
  std::unique_ptr<RecordingAppHandle> app;
  std::unique_ptr<FakeGuard> fake;

  Previous(const fs::path& executable, SettingsMap settings) {
    app = std::make_unique<RecordingAppHandle>(dir.path(), system_clock());
    settings["FAKE_ORCH_READY_FILE"] = (dir / "ready").string();
    settings["FAKE_ORCH_REQUEST_FILE"] = (dir / "requests").string();
    settings["FAKE_ORCH_TERM_FILE"] = (dir / "term").string();
    auto child = spawn_orchestrator(*app, executable, std::move(settings));
    if (!child) throw std::runtime_error(child.error().message());
    fake = std::make_unique<FakeGuard>(std::move(*child));
    if (!wait_for_file(dir / "ready")) throw std::runtime_error("the fake orchestrator never became ready");
  }
  fs::path data() const { return app->paths().data; }
  std::vector<std::string> requests() const { return read_lines(dir / "requests"); }
  std::vector<std::string> terminated() const { return read_lines(dir / "term"); }
  void record(const std::string& pid, const std::string& name) const {
    write_text(data() / kProcessMetadataFile, to_json_text({pid, name}));
  }
};

std::vector<std::string> messages_starting(const log::Capture& capture, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& m : capture.messages("desktop::orchestrator"))
    if (m.starts_with(prefix)) out.push_back(m.substr(prefix.size()));
  return out;
}

TEST(Sweep, RecordedOrchestratorAndThreeLevelsBelowItAreTerminatedDeepestFirst) {
  // The packaged copy's name, "corvanta_orchestrator", is longer than the 15 bytes Linux keeps
  // as a process name: the sweep must still recognise it.
  Previous previous(packaged_orchestrator(), {{"FAKE_ORCH_STOP", "refuse"}, {"FAKE_ORCH_TREE", "2,1,1"}});
  auto ready = read_lines(previous.dir / "ready");
  const std::string orchestrator = ready[0];
  std::map<std::string, std::string> parent_of;  // descendant -> parent
  for (size_t i = 1; i < ready.size(); ++i) {
    auto blank = ready[i].find(' ');
    parent_of[ready[i].substr(0, blank)] = ready[i].substr(blank + 1);
  }
  ASSERT_EQ(parent_of.size(), 6u);

  log::Capture capture;
  EXPECT_EQ(sweep_previous_run(system_clock(), previous.data()), ShutdownOutcome::Killed);
  EXPECT_EQ(previous.requests(), std::vector<std::string>{"POST /stop"});
  EXPECT_EQ(messages_starting(capture, "Killing old orchestrator: "), std::vector<std::string>{orchestrator});

  // Each descendant once, every one before its own parent (the orchestrator comes last of all).
  auto order = messages_starting(capture, "Killing orchestrator child: ");
  ASSERT_EQ(order.size(), parent_of.size());
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_TRUE(parent_of.contains(order[i])) << order[i] << " is not below the orchestrator";
    const auto& parent = parent_of[order[i]];
    if (parent == orchestrator) continue;
    auto parent_at = std::find(order.begin(), order.end(), parent);
    EXPECT_GT(parent_at - order.begin(), static_cast<long>(i)) << order[i] << " was signalled after its parent";
  }

  for (const auto& [pid, parent] : parent_of) EXPECT_TRUE(wait_until_dead(std::stoi(pid))) << pid;
  auto end = std::chrono::steady_clock::now() + 10s;
  std::optional<int> status;
  while (!status && std::chrono::steady_clock::now() < end) {
    if (auto st = (*previous.fake)->try_wait(); st && *st) status = **st;
    else std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  auto terminated = previous.terminated();
  EXPECT_EQ(terminated.size(), ready.size()) << "every process of the tree saw SIGTERM";
}

TEST(Sweep, RecordWhosePidNamesAnotherProgramKillsNothing) {
  Previous previous(fake_orchestrator(), {{"FAKE_ORCH_STOP", "refuse"}});
  previous.record(std::to_string(previous.fake->pid()), "corvanta_orchestrator");
  log::Capture capture;
  EXPECT_EQ(sweep_previous_run(system_clock(), previous.data()), ShutdownOutcome::Killed);
  EXPECT_EQ(previous.requests(), std::vector<std::string>{"POST /stop"});
  EXPECT_TRUE(capture.contains("Process found with name \"fake_orchestrator\", PGID: " + std::to_string(previous.fake->pid())));
  EXPECT_TRUE(messages_starting(capture, "Killing").empty());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(alive(previous.fake->pid()));
}

TEST(Sweep, FirstStartEverSendsOneStopRequestAndReportsKilled) {
  // Something listens on the orchestrator's port, but no run was recorded.
  Previous unrecorded(fake_orchestrator(), {{"FAKE_ORCH_STOP", "refuse"}});
  TempDir fresh;
  log::Capture capture;
  EXPECT_EQ(sweep_previous_run(system_clock(), fresh.path()), ShutdownOutcome::Killed);
  EXPECT_EQ(unrecorded.requests(), std::vector<std::string>{"POST /stop"});
  EXPECT_TRUE(capture.contains("No orchestrators have been run previously."));
  EXPECT_TRUE(capture.contains("Successfully handled potential orphaned orchestrators."));
  EXPECT_TRUE(alive(unrecorded.fake->pid()));
}

TEST(Sweep, AcceptedStopWithoutARecordWaitsTheFullThreeSeconds) {
  Previous unrecorded(fake_orchestrator(), {{"FAKE_ORCH_STOP", "stay"}});
  TempDir fresh;
  VirtualClock clock;
  auto begin = clock.now();
  EXPECT_EQ(drive(clock, [&] { return sweep_previous_run(clock, fresh.path()); }), ShutdownOutcome::Killed);
  EXPECT_EQ(clock.now() - begin, 3s);
}

TEST(Sweep, RecordWhoseProcessIsGoneIsAlreadyGoneWithoutARequest) {
  Previous listening(fake_orchestrator(), {{"FAKE_ORCH_STOP", "refuse"}});
  for (const std::string pid : {"4194399", "abc", "", "0", "-1", "4294967295", " 12"}) {
    SCOPED_TRACE(pid);
    TempDir dir;
    write_text(dir / std::string(kProcessMetadataFile), to_json_text({pid, "corvanta_orchestrator"}));
    EXPECT_EQ(sweep_previous_run(system_clock(), dir.path()), ShutdownOutcome::AlreadyGone);
  }
  EXPECT_TRUE(listening.requests().empty());
}

TEST(Sweep, RecordedOrchestratorThatAcceptsAndExitsIsGraceful) {
  Previous previous(packaged_orchestrator(), {{"FAKE_ORCH_STOP", "exit"}, {"FAKE_ORCH_STOP_DELAY_MS", "200"}});
  log::Capture capture;
  EXPECT_EQ(sweep_previous_run(system_clock(), previous.data()), ShutdownOutcome::Graceful);
  EXPECT_TRUE(messages_starting(capture, "Killing").empty());
}

TEST(Sweep, RunsOnTheBlockingPoolAndLogsItsOutcome) {
  TempDir dir;
  auto runtime = std::make_shared<Runtime>(2, 2);
  RecordingAppHandle app(dir.path(), system_clock(), runtime);
  write_text(app.paths().data / kProcessMetadataFile, to_json_text({"4194399", "corvanta_orchestrator"}));
  log::Capture capture;
  asio::co_spawn(runtime->executor(), shutdown_or_kill_orchestrator_if_exists(app), asio::use_future).get();
  EXPECT_EQ(capture.messages("desktop::orchestrator"),
            (std::vector<std::string>{"appDataDir resolved to: " + app.paths().data.string(),
                                      "Previous orchestrator shutdown: AlreadyGone"}));
  runtime->shutdown();
}

TEST(OrphanKill, MissingOrBrokenRecordIsSuccessWithoutKilling) {
  TempDir dir;
  log::Capture capture;
  EXPECT_TRUE(kill_orphaned_orchestrator_if_exists(dir / "absent.json"));
  EXPECT_TRUE(capture.contains("No orchestrators have been run previously."));
  write_text(dir / "broken.json", "{not json");
  capture.clear();
  EXPECT_TRUE(kill_orphaned_orchestrator_if_exists(dir / "broken.json"));
  EXPECT_TRUE(capture.records().empty());
}

TEST(OrphanKill, DescendantsAreCollectedDepthFirstAndSignalledMostRecentlyFoundFirst) {
  using platform::ProcessEntry;
  auto entry = [](std::uint32_t pid, std::uint32_t parent) { return ProcessEntry{pid, parent, "x", pid, {}, 'S'}; };
  struct Case {
    std::string name;
    std::vector<ProcessEntry> table;
    std::vector<std::uint32_t> order;
  };
  const Case cases[] = {
      {"tree", {entry(1, 0), entry(10, 1), entry(11, 10), entry(12, 10), entry(13, 11), entry(14, 12), entry(15, 13), entry(20, 1)},
       {15, 13, 14, 12, 11}},
      {"chain", {entry(10, 1), entry(11, 10), entry(12, 11), entry(13, 12)}, {13, 12, 11}},
      {"no children", {entry(10, 1), entry(11, 1)}, {}},
      {"a cycle through the root does not repeat it", {entry(10, 13), entry(13, 10)}, {13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(descendants_deepest_first(c.table, 10), c.order);
  }
}

TEST(ProcessTable, ReportsTheExecutablesFullNameGroupAndParent) {
  Previous previous(packaged_orchestrator(), {{"FAKE_ORCH_PORTS", ""}});
  auto pid = static_cast<std::uint32_t>(previous.fake->pid());
  auto comm = read_text("/proc/" + std::to_string(pid) + "/comm");
  EXPECT_EQ(comm, "corvanta_orches\n") << "Linux keeps 15 bytes of a process name";

  auto table = platform::ProcessTable::open();
  ASSERT_TRUE(table);
  table->refresh();
  const auto* entry = table->find(pid);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, "corvanta_orchestrator");
  EXPECT_EQ(entry->executable, packaged_orchestrator());
  EXPECT_EQ(entry->group, pid);
  EXPECT_EQ(entry->parent, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(entry->alive());
  EXPECT_TRUE(std::is_sorted(table->processes().begin(), table->processes().end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));
}

TEST(ProcessTable, PidExistsOnlyForALiveProcess) {
  EXPECT_TRUE(orchestrator_pid_exists(std::to_string(::getpid())));
  for (const char* text : {"abc", "", "0", "4294967295", "4194399", "12abc"}) EXPECT_FALSE(orchestrator_pid_exists(text)) << text;

  Previous exited(fake_orchestrator(), {{"FAKE_ORCH_PORTS", ""}, {"FAKE_ORCH_EXIT_AFTER_MS", "0"}});
  wait_for_exit_uncollected(exited.fake->pid());  // a zombie until collected
  EXPECT_FALSE(orchestrator_pid_exists(std::to_string(exited.fake->pid())));
}

}  // namespace
}  // namespace corvanta::orchestrator
