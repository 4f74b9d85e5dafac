// The core on its own (no task): the restart policy's counting, what is published when, and
// the reports of stops.
#include <stdexcept>

#include "supervisor_harness.hpp"

namespace corvanta::testing {
namespace {

using orchestrator::Core;
using orchestrator::RestartDecision;

// Drives a Core by direct calls, with fake services and a clock that moves when a case advances
// it. The clock is declared before the members that are built with it.
class CoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<Core> make_core(AppHandle& handle) {
    return std::make_shared<Core>(handle, fakes.services(), State::Starting{}, std::nullopt, true);
  }

  // A crash by signal in which just the uptime and the cause vary, the two inputs that the restart
  // policy is tested with.
  static ExitReport run_of(std::uint64_t uptime, std::optional<RestartReason> caused_by = std::nullopt) {
    return ExitReport{1001, std::nullopt, "SIGSEGV", uptime, caused_by, "was terminated by signal 11 (SIGSEGV)"};
  }

  TempDir dir;
  VirtualClock clock;
  RecordingAppHandle app{dir.path(), clock};
  log::Capture logs;
  FakeSupervisorServices fakes{clock};
};

TEST_F(CoreTest, RestartPolicyCountsShortRunsAndUnresponsiveStopsAndResetsAfterLongRuns) {
  struct Case {
    std::string name;
    int failures_before;  // set up with that many short runs
    ExitReport report;
    RestartDecision expected;
    int failures_after;
  };
  const auto relaunch = [](std::uint8_t attempt, int delay) {
    return RestartDecision{true, attempt, std::chrono::seconds(delay), 0};
  };
  // Giving up carries no attempt and no delay; it carries the number of failures, 3, instead.
  const RestartDecision give_up{false, 0, std::chrono::seconds(0), 3};
  // The first three counted failures relaunch after 0, 15 and 60 seconds, and a fourth gives up
  // with the count left at 3. A run of 300 s or more clears the count before its own end is
  // counted: with 2 failures before, it gives attempt 1 with no delay and leaves 1. An
  // unresponsive stop skips that clearing, so after 5000 s a count of 1 still becomes 2 and the
  // delay is 15 s.
  const std::vector<Case> cases = {
      {"first short run", 0, run_of(10), relaunch(1, 0), 1},
      {"second short run", 1, run_of(10), relaunch(2, 15), 2},
      {"third short run", 2, run_of(10), relaunch(3, 60), 3},
      {"fourth short run gives up", 3, run_of(10), give_up, 3},
      {"299 s still counts", 1, run_of(299), relaunch(2, 15), 2},
      {"300 s starts a new series", 2, run_of(300), relaunch(1, 0), 1},
      {"a long run after giving up", 3, run_of(3600), relaunch(1, 0), 1},
      {"unresponsive after a long run counts", 1, run_of(5000, RestartReason::Unresponsive), relaunch(2, 15), 2},
      {"a failed start counts as 0 s", 2, run_of(0, RestartReason::AppStart), relaunch(3, 60), 3},
  };
  for (const auto& c : cases) {
    auto core = make_core(app);
    // Runs of 1 s count as short, so the core holds exactly failures_before failures when the
    // report under test arrives.
    for (int i = 0; i < c.failures_before; ++i) core->record_exit(run_of(1));
    EXPECT_EQ(core->record_exit(c.report), c.expected) << c.name;
    EXPECT_EQ(core->snapshot().attempts, c.failures_after) << c.name;
    EXPECT_EQ(core->snapshot().last_exit, c.report) << c.name;
  }
  // All the rows share one app handle, so this covers each of the recordings above.
  EXPECT_TRUE(app.payloads(orchestrator::supervisor_state_event).empty()) << "recording an exit publishes nothing";
}

TEST_F(CoreTest, RecordedExitIsLoggedWithCodeSignalOrUnknown) {
  struct Case {
    ExitReport report;
    std::string line;
  };
  // The three forms of the log line: an exit code, a signal, or "code=unknown" when the report has
  // neither. The last row is a start that failed, so there was no process and the pid is 0.
  const Case cases[] = {
      {{77, 3, std::nullopt, 12, std::nullopt, "exited with code 3"}, "pid=77 code=3 uptime=12s exited with code 3"},
      {{78, std::nullopt, "SIGKILL", 0, std::nullopt, "was terminated by signal 9 (SIGKILL)"},
       "pid=78 signal=SIGKILL uptime=0s was terminated by signal 9 (SIGKILL)"},
      {{0, std::nullopt, std::nullopt, 0, RestartReason::AppStart, "could not be started: no such file"},
       "pid=0 code=unknown uptime=0s could not be started: no such file"},
  };
  auto core = make_core(app);
  for (const auto& c : cases) {
    core->record_exit(c.report);
    EXPECT_TRUE(logs.contains("[ERROR][desktop::supervisor] Orchestrator stopped unexpectedly: " + c.line)) << c.line;
  }
}

TEST_F(CoreTest, OnlyChangesOfStateArePublishedAndEachEventCarriesTheWholeSnapshot) {
  auto core = make_core(app);
  core->set_state(State::Starting{});  // the initial state again
  core->set_state(State::Relaunching{1, 0, RestartReason::Crash});
  core->set_state(State::Relaunching{1, 0, RestartReason::Crash});
  core->set_state(State::Stopped{0, true});
  core->set_state(State::Stopped{3, true});
  // Raises the count to 1 without publishing; the number first shows in the shutting-down event.
  core->record_exit(run_of(5));
  core->set_state(State::Stopped{3, true});  // equal: the new count waits for the next change
  core->set_state(State::ShuttingDown{});
  core->set_state(State::Relaunching{1, 0, RestartReason::Crash});  // shutting down is final

  // Eight state changes are requested and four are published: the relaunch, the two different
  // stops and the shutdown. The rest repeat the current state or come after the shutdown.
  auto events = app.payloads(orchestrator::supervisor_state_event);
  ASSERT_EQ(events.size(), 4u);
  // The recorded payload is a plain json value, which sorts its keys, so the expected text is in
  // alphabetical order.
  EXPECT_EQ(events[0].dump(),
            R"j({"attempts":0,"lastExit":null,"state":{"attempt":1,"inSecs":0,"reason":"crash","status":"relaunching"}})j");
  EXPECT_EQ(events[1]["state"], nlohmann::json::parse(R"j({"status":"stopped","attempts":0,"relaunchEnabled":true})j"));
  EXPECT_EQ(events[2]["state"]["attempts"], 3);
  EXPECT_EQ(events[3]["state"]["status"], "shuttingDown");
  EXPECT_EQ(events[3]["attempts"], 1);
  EXPECT_EQ(events[3]["lastExit"]["pid"], 1001);
  // The first line belongs to the relaunch, so setting the initial state again has logged nothing
  // either.
  EXPECT_EQ(logs.messages("desktop::supervisor").front(),
            "Orchestrator supervisor: Relaunching {attempt: 1, in_secs: 0, reason: Crash}");
}

TEST_F(CoreTest, AdoptionAlwaysPublishesAndRemembersTheLaunch) {
  auto core = make_core(app);
  core->set_state(State::Running{1001});
  // The same state again: a plain change would not be published, an adoption is.
  EXPECT_EQ(core->adopt(fakes.processes->make_child("spawn", "/opt/orch", {{"A", "1"}}), {{"A", "1"}}), nullptr);
  core->stop_blocking();  // takes and stops the adopted child
  auto late = fakes.processes->make_child("spawn", "/opt/other", {});
  // An accepted child answers nullptr. A refused one is handed back, which leaves the caller to
  // deal with the process.
  EXPECT_NE(core->adopt(std::move(late), {}), nullptr) << "no adoption once shutting down";

  auto states = app.payloads(orchestrator::supervisor_state_event);
  // One event each for the plain change, the adoption and the shutdown; the refused child adds
  // none.
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0]["state"]["pid"], 1001);
  EXPECT_EQ(states[1]["state"]["pid"], 1001);
  EXPECT_EQ(states[2]["state"]["status"], "shuttingDown");
  EXPECT_EQ(fakes.processes->launches().at(0).stopped_by, "blocking");
  ASSERT_TRUE(core->last_launch());
  EXPECT_EQ(core->last_launch()->executable, "/opt/orch") << "a refused child changes no last launch";
  EXPECT_EQ(core->last_launch()->settings, (SettingsMap{{"A", "1"}}));
}

TEST_F(CoreTest, AFailedEmitIsLoggedAndTheStateStaysStored) {
  // A handle whose emit() throws, as when the window is gone. The other operations do nothing,
  // since the case needs none of them.
  class FailingEmit final : public AppHandle {
   public:
    FailingEmit(const std::filesystem::path& root, Clock& c) : AppHandle(AppPaths::under(root), c, nullptr) {}
    void emit(std::string_view, const nlohmann::ordered_json&) override { throw std::runtime_error("the window is gone"); }
    void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
    void exit(int) override {}
    void restart() override {}
  } failing(dir.path(), clock);

  auto core = make_core(failing);
  core->set_state(State::Stopped{3, true});
  EXPECT_TRUE(logs.contains("[WARN][desktop::supervisor] Could not emit the supervisor state: the window is gone"));
  // The exception is caught inside set_state, and the new state must be stored although nobody was
  // told of it.
  EXPECT_EQ(core->snapshot().state, State(State::Stopped{3, true}));
}

TEST_F(CoreTest, RestartRequestsReplaceEachOtherAndSomeStartANewSeries) {
  struct Case {
    RestartReason reason;
    bool resets;
  };
  const Case cases[] = {
      {RestartReason::AppStart, false},   {RestartReason::ConfigChange, true}, {RestartReason::Update, true},
      {RestartReason::Crash, false},      {RestartReason::Unresponsive, false}, {RestartReason::Shutdown, true},
      {RestartReason::KeyRestore, true},
  };
  // Two failures are recorded, the ConfigChange request clears them, and a third failure makes the
  // count 1. The request under test then either clears that to 0 or leaves it at 1.
  for (const auto& c : cases) {
    auto core = make_core(app);
    core->record_exit(run_of(1));
    core->record_exit(run_of(1));
    core->request_restart(RestartReason::ConfigChange, SettingsMap{{"OLD", "1"}});
    core->record_exit(run_of(1));
    core->request_restart(c.reason, std::nullopt);
    EXPECT_EQ(core->snapshot().attempts, c.resets ? 0 : 1) << orchestrator::json_name(c.reason);
    auto pending = core->take_restart_request();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->reason, c.reason);
    EXPECT_FALSE(pending->settings) << "the older request's settings are dropped";
    // Taking the request removes it, so one request cannot lead to two restarts.
    EXPECT_FALSE(core->take_restart_request());
  }
  EXPECT_TRUE(logs.contains("Orchestrator restart requested (recovery key restore)"));
}

TEST_F(CoreTest, AStopOnExitWithNothingRunningStillPublishesShuttingDownOnce) {
  auto core = make_core(app);
  core->stop_blocking();
  core->stop_blocking();
  EXPECT_EQ(app.payloads(orchestrator::supervisor_state_event).size(), 1u);
  const auto lines = logs.messages("desktop::supervisor");
  // Each stop logs that nothing was running, while the state is published for the first one alone.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "No orchestrator was running."), 2);
  core->request_restart(RestartReason::ConfigChange, SettingsMap{{"A", "1"}});
  EXPECT_TRUE(logs.contains("[INFO][desktop::supervisor] Ignoring the restart: the app is shutting down."));
  // The request made after the shutdown was dropped rather than kept for later.
  EXPECT_FALSE(core->take_restart_request());
}

TEST_F(CoreTest, AStopOnExitStopsTheChildAndRecordsTheShutdown) {
  auto core = make_core(app);
  auto child = fakes.processes->make_child("spawn", "/opt/orch", {});
  ASSERT_EQ(core->adopt(std::move(child), {}), nullptr);
  // Moves the clock between adoption and stop, which is where the uptime of 42 in the report comes
  // from.
  clock.advance(42s);
  core->stop_blocking();

  EXPECT_EQ(fakes.processes->launches().at(0).stopped_by, "blocking");
  const auto report = core->snapshot().last_exit;
  ASSERT_TRUE(report);
  // A stop the app asked for is recorded like an exit, with code 0 and Shutdown as its cause.
  EXPECT_EQ(*report, (ExitReport{1001, 0, std::nullopt, 42, RestartReason::Shutdown,
                                 "was stopped to restart it (app shutdown)"}));
  const auto lines = logs.messages("desktop::supervisor");
  const std::vector<std::string> tail(lines.end() - 2, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Orchestrator stopped (app shutdown): Graceful",
                                            "Orchestrator stopped; the app can exit."}));
}

TEST_F(CoreTest, AnExitCheckThatFailsEndsTheRunAndKillsTheGroup) {
  auto core = make_core(app);
  // Scripted before the child is made, so that this child's exit check fails.
  fakes.processes->script({.check_fails = true});
  ASSERT_EQ(core->adopt(fakes.processes->make_child("spawn", "/opt/orch", {}), {}), nullptr);
  clock.advance(8s);
  auto ended = core->poll_exit();
  ASSERT_TRUE(ended);
  // Neither code nor signal is known after a failed check, so both stay empty and the description
  // carries the error instead.
  EXPECT_EQ(ended->report, (ExitReport{1001, std::nullopt, std::nullopt, 8, std::nullopt,
                                       "could not be checked on: the process table could not be read"}));
  // The process may still be running when its state cannot be read, so its group is killed before
  // the run counts as ended.
  EXPECT_EQ(fakes.processes->launches().at(0).kills, 1);
  EXPECT_TRUE(logs.contains(
      "[ERROR][desktop::supervisor] Could not check whether the orchestrator is alive: the process table could not be read"));
  EXPECT_FALSE(core->poll_exit()) << "the child was taken out";
}

}  // namespace
}  // namespace corvanta::testing
