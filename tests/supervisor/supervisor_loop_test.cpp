// The supervisor's task in virtual time: launches and their roads, the watch, the restart
// policy as the web interface sees it, and restart requests.
#include "supervisor_harness.hpp"

namespace corvanta::testing {
namespace {

// Drives the supervisor's task from outside: scripted lifetimes, failing collaborators and restart
// requests go in; published states, recorded launches, journal lines and log texts come out.
// Behaviour meant for the first launch is set before start(), then run_until moves the virtual
// clock to a state and the assertions read what was recorded. Fake pids count up from 1001 and a
// failed launch takes none, so running_pid(1002) waits for the second launch that succeeded. The
// journal is shared by the fakes, which makes the order of calls across them checkable.
std::string install_line(std::uint32_t pid, const std::filesystem::path& exe) {
  return fmt::format("install {} {}", pid, exe.string());
}

TEST_F(SupervisorTest, FirstLaunchSweepsBuildsTheSettingsPreparesTheKeyAndPublishesRunning) {
  start({{"GIVEN", "at start"}});
  ASSERT_TRUE(run_until([&] { return running_pid(1001); }));

  // Comparing the whole journal checks the order and also that nothing else was called: the sweep
  // comes before any launch work, and the key is prepared for the very path that is launched next.
  EXPECT_EQ(fakes.journal->lines(),
            (std::vector<std::string>{"sweep", "build", "install", "key " + installed.string(), install_line(1001, installed)}));
  ASSERT_EQ(fakes.settings->builds().size(), 1u);
  // The build records only the map the caller passed. FROM_FILE shows up in the launched settings
  // alone, so the launch uses the built result and not the request's map.
  EXPECT_EQ(fakes.settings->builds()[0], (SettingsMap{{"GIVEN", "at start"}}));
  const auto launch = fakes.processes->launches().at(0);
  EXPECT_EQ(launch.settings.at("GIVEN"), "at start");
  EXPECT_EQ(launch.settings.at("FROM_FILE"), "yes");
  // Starting was stored, not published: the first event is Running.
  EXPECT_EQ(published(), (std::vector<std::string>{json(State::Running{1001})}));
  EXPECT_TRUE(logs.contains(
      "USE_DOWNLOADED_BINARY=enabled - Will download the binary orchestrator executable if not available already."));
}

TEST_F(SupervisorTest, ACrashIsRelaunchedAtOnceFromTheLastLaunchWithItsSettings) {
  // The status is a raw wait status: the low bits hold the signal, so 11 reads as SIGSEGV with no
  // exit code. The script covers one launch; 1002 gets the default one and keeps running.
  fakes.processes->script({.lifetime = 20s, .status = 11});
  start();
  ASSERT_TRUE(run_until([&] { return running_pid(1002); }));

  // A launch that begins after Relaunching publishes Starting.
  EXPECT_EQ(published(), (std::vector<std::string>{json(State::Running{1001}),
                                                   json(State::Relaunching{1, 0, RestartReason::Crash}),
                                                   json(State::Starting{}), json(State::Running{1002})}));
  // published() keeps only the state, so the attempts and the last exit have to be read from the
  // full payloads. Index 1 is the Relaunching event.
  const auto events = app.payloads(orchestrator::supervisor_state_event);
  EXPECT_EQ(events[1]["attempts"], 1);
  EXPECT_EQ(events[1]["lastExit"], nlohmann::json::parse(R"j({"pid":1001,"exitCode":null,"signal":"SIGSEGV",
      "uptimeSecs":20,"causedBy":null,"description":"was terminated by signal 11 (SIGSEGV)"})j"));

  // No second sweep and no settings file read: the same executable with the same settings map.
  EXPECT_EQ(fakes.processes->sweeps(), 1);
  // The spawn road skips the build and reuses the stored map, which is why the count stays at 1
  // after two launches.
  EXPECT_EQ(fakes.settings->builds().size(), 1u);
  const auto launches = fakes.processes->launches();
  EXPECT_EQ(launches[1].road, "spawn");
  EXPECT_EQ(launches[1].executable, installed);
  EXPECT_EQ(launches[1].settings, launches[0].settings);
  EXPECT_EQ(launches[1].started, *launches[0].noticed_at) << "the first relaunch waits 0 s";
  // Only the last two entries belong to the relaunch. The key is prepared again even though the
  // executable has not changed.
  const auto tail = fakes.journal->lines();
  EXPECT_EQ(std::vector<std::string>(tail.end() - 2, tail.end()),
            (std::vector<std::string>{"key " + installed.string(), fmt::format("spawn 1002 {}", installed.string())}));
  EXPECT_TRUE(logs.contains("Orchestrator stopped unexpectedly: pid=1001 signal=SIGSEGV uptime=20s "
                            "was terminated by signal 11 (SIGSEGV)"));
}

TEST_F(SupervisorTest, ARelaunchWhoseExecutableVanishedInstallsAgain) {
  fakes.processes->script({.lifetime = 20s});
  start();
  ASSERT_TRUE(run_until([&] { return running_pid(1001); }));
  // Deleted while 1001 still runs, so it is the relaunch after the exit at 20 s that meets the
  // missing file.
  std::filesystem::remove(installed);
  ASSERT_TRUE(run_until([&] { return running_pid(1002); }));

  EXPECT_TRUE(logs.contains("[WARN][desktop::supervisor] The orchestrator is no longer at " + installed.string() +
                            " (an interrupted install?); installing it again."));
  // Falling back to the install road means building the settings again, so the count goes to 2
  // where a plain relaunch leaves it at 1.
  EXPECT_EQ(fakes.settings->builds().size(), 2u);
  EXPECT_EQ(fakes.settings->builds()[1], std::nullopt) << "a crash relaunch carries no settings";
  EXPECT_EQ(fakes.processes->launches()[1].road, "install");
  EXPECT_EQ(fakes.processes->sweeps(), 1);
}

TEST_F(SupervisorTest, ARelaunchWhoseSpawnFailsFallsThroughToTheInstall) {
  fakes.processes->script({.lifetime = 20s});
  // Set before start() without harm to the first launch, which takes the install road. The
  // relaunch's failed spawn uses up no pid, so the install that follows it is 1002.
  fakes.processes->fail_spawns("Failed to spawn the orchestrator: Permission denied (os error 13)");
  start();
  ASSERT_TRUE(run_until([&] { return running_pid(1002); }));
  EXPECT_TRUE(logs.contains("Could not start the orchestrator from its last install (Failed to spawn the orchestrator: "
                            "Permission denied (os error 13)); checking the install before trying again."));
  EXPECT_EQ(fakes.processes->launches()[1].road, "install");
}

TEST_F(SupervisorTest, ThreeShortRunsRelaunchAfter0_15And60SecondsAndTheFourthGivesUp) {
  // A default script, because every launch has to end and not just the next one. As a wait status,
  // 1 << 8 means a normal exit with code 1.
  fakes.processes->set_default_script({.lifetime = 10s, .status = 1 << 8});
  start();
  ASSERT_TRUE(run_until([&] { return supervisor->snapshot().state.is<State::Stopped>(); }));

  // The n-th short run leads to Relaunching{n, delay} with delays of 0, 15 and 60 s. The fourth
  // exit finds all three used and gives Stopped{3, true}; the flag is true for giving up and false
  // when relaunching is switched off.
  EXPECT_EQ(published(), (std::vector<std::string>{
                             json(State::Running{1001}), json(State::Relaunching{1, 0, RestartReason::Crash}),
                             json(State::Starting{}), json(State::Running{1002}),
                             json(State::Relaunching{2, 15, RestartReason::Crash}), json(State::Starting{}),
                             json(State::Running{1003}), json(State::Relaunching{3, 60, RestartReason::Crash}),
                             json(State::Starting{}), json(State::Running{1004}), json(State::Stopped{3, true})}));
  const auto launches = fakes.processes->launches();
  ASSERT_EQ(launches.size(), 4u);
  const std::chrono::seconds delays[] = {0s, 15s, 60s};
  // Each delay runs from the moment the supervisor noticed the exit, not from the end of the
  // process itself.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(launches[i + 1].started - *launches[i].noticed_at, delays[i]) << "relaunch " << i + 1;
  EXPECT_EQ(last_event()["attempts"], 3);
  EXPECT_EQ(last_event()["lastExit"]["exitCode"], 1);
  EXPECT_TRUE(logs.contains(
      "[ERROR][desktop::supervisor] Not starting the orchestrator again after 3 attempt(s): it keeps stopping"));

  // It stays stopped until asked; a configuration change starts a new series.
  run_for(10min);
  EXPECT_EQ(fakes.processes->launches().size(), 4u);
  // Clears the 10 s lifetime; otherwise 1005 would end as well and begin another series of
  // relaunches.
  fakes.processes->set_default_script({});
  supervisor->request_restart(RestartReason::ConfigChange, SettingsMap{{"CORVANTA_TASK_BATCH_SIZE", "8"}});
  ASSERT_TRUE(run_until([&] { return running_pid(1005); }));
  // The request sets the count back from 3 to 0, so the new run has its full set of relaunches
  // again.
  EXPECT_EQ(last_event()["attempts"], 0);
  EXPECT_EQ(fakes.processes->launches()[4].settings.at("CORVANTA_TASK_BATCH_SIZE"), "8");
}

// Each ended run adds Running, Relaunching and Starting, so the Relaunching events sit at 1, 4 and
// 7, and three such rounds plus the last Running make 10. The third run would have led to attempt
// 3 after 60 s, but its 600 s put it back to attempt 1 after 0 s.
TEST_F(SupervisorTest, ARunOf300SecondsOrMoreStartsANewSeries) {
  fakes.processes->script({.lifetime = 10s});
  fakes.processes->script({.lifetime = 10s});
  fakes.processes->script({.lifetime = 600s});
  start();
  ASSERT_TRUE(run_until([&] { return running_pid(1004); }));
  const auto states = published();
  ASSERT_EQ(states.size(), 10u);
  EXPECT_EQ(states[4], json(State::Relaunching{2, 15, RestartReason::Crash}));
  EXPECT_EQ(states[7], json(State::Relaunching{1, 0, RestartReason::Crash}));
  EXPECT_EQ(app.payloads(orchestrator::supervisor_state_event)[7]["attempts"], 1);
}

TEST_F(SupervisorTest, WithRelaunchingSwitchedOffTheFirstExitStopsWhileTheCountMoves) {
  fakes.processes->script({.lifetime = 10s});
  start({{"AUTO_RELAUNCH_ORCHESTRATOR", "false"}});
  ASSERT_TRUE(run_until([&] { return supervisor->snapshot().state.is<State::Stopped>(); }));
  // Time goes on past the stop before anything is compared, so a late relaunch would show up in
  // the events and launches below.
  run_for(5min);

  EXPECT_EQ(published(), (std::vector<std::string>{json(State::Running{1001}), json(State::Stopped{0, false})}));
  // Two counts differ here: the state and the log say that 0 relaunches were made, while the
  // event's own attempts has already moved to 1 for this exit.
  EXPECT_EQ(last_event()["attempts"], 1);
  EXPECT_EQ(fakes.processes->launches().size(), 1u);
  EXPECT_TRUE(logs.contains("[ERROR][desktop::supervisor] Not starting the orchestrator again after 0 attempt(s): "
                            "relaunching is switched off in this site's configuration"));
}

TEST_F(SupervisorTest, NineFailedHealthChecksKeepTheOrchestratorAndTheTenthStopsItAsUnresponsive) {
  fakes.health->set_default(false);
  start();
  ASSERT_TRUE(run_until([&] { return running_pid(1001); }));
  const auto adopted = clock.now();
  // The ninth check falls 9 x 30 = 270 s after the watch began. Another 28 s makes 298 s, one 2 s
  // pass short of the tenth check at 300 s.
  ASSERT_TRUE(run_until([&] { return fakes.health->checks() == 9; }));
  run_for(28s);  // up to the pass before the tenth check
  EXPECT_TRUE(running_pid(1001));
  EXPECT_EQ(fakes.processes->launches()[0].stopped_by, "");

  ASSERT_TRUE(run_until([&] { return running_pid(1002); }));
  const auto first = fakes.processes->launches()[0];
  EXPECT_EQ(first.stopped_by, "async");
  EXPECT_EQ(*first.stopped_at - adopted, 300s) << "ten checks 30 s apart, the first 30 s after the watch began";
  for (int n = 1; n <= 9; ++n)
    EXPECT_TRUE(logs.contains(fmt::format(
        "[WARN][desktop::supervisor] The orchestrator is not answering /health ({} poll(s) in a row).", n)));
  // The tenth failure logs the error in place of a further warning.
  EXPECT_FALSE(logs.contains("(10 poll(s) in a row)"));
  EXPECT_TRUE(logs.contains("[ERROR][desktop::supervisor] The orchestrator has not answered /health for 10 polls; "
                            "stopping it to start it again."));
  EXPECT_TRUE(logs.contains("[DEBUG][desktop::supervisor] Orchestrator health check failed: Operation timed out"));
  EXPECT_TRUE(logs.contains("Orchestrator stopped (unresponsive): Graceful"));

  const auto events = app.payloads(orchestrator::supervisor_state_event);
  // A stop for unresponsiveness publishes Starting before Relaunching, where a crash goes straight
  // to Relaunching. The exit report is therefore read from index 2 and not 1.
  EXPECT_EQ(published(), (std::vector<std::string>{json(State::Running{1001}), json(State::Starting{}),
                                                   json(State::Relaunching{1, 0, RestartReason::Unresponsive}),
                                                   json(State::Starting{}), json(State::Running{1002})}));
  // The exit code is 0 because the stop was graceful; causedBy is what tells this exit from a
  // crash, where it is null.
  EXPECT_EQ(events[2]["lastExit"], nlohmann::json::parse(R"j({"pid":1001,"exitCode":0,"signal":null,"uptimeSecs":300,
      "causedBy":"unresponsive","description":"was stopped to restart it (unresponsive)"})j"));
  EXPECT_EQ(fakes.processes->launches()[1].road, "spawn") << "an unresponsive stop reuses the last launch";
}

TEST_F(SupervisorTest, OneAnsweredHealthCheckResetsTheFailuresInARow) {
  std::vector<bool> answers(9, false);
  answers.push_back(true);  // any HTTP answer, whatever its status
  answers.insert(answers.end(), 9, false);
  fakes.health->script(answers);
  start();
  // The script holds 9 + 1 + 9 = 19 answers, so 25 checks run past its end. Without the reset, the
  // failure at check 11 would be the tenth counted and would stop the orchestrator.
  ASSERT_TRUE(run_until([&] { return fakes.health->checks() == 25; }));
  EXPECT_TRUE(running_pid(1001));
  EXPECT_EQ(fakes.processes->launches().size(), 1u);
  EXPECT_FALSE(logs.contains("has not answered /health"));
}

TEST_F(SupervisorTest, AHealthClientThatCannotBeBuiltSwitchesChecksOffButExitsAreStillNoticed) {
  fakes.health->fail_open("no TLS backend");
  // 400 s is longer than the 300 s that ten failed checks would take, so a missing client counted
  // as failures would end the run early.
  fakes.processes->script({.lifetime = 400s});
  start();
  ASSERT_TRUE(run_until([&] { return running_pid(1002); }));
  run_for(5min);
  // Two launches but one open: the client is built once for the task, not for each run, so the
  // warning is also logged once.
  EXPECT_EQ(fakes.health->opens(), 1);
  EXPECT_EQ(fakes.health->checks(), 0);
  const auto lines = logs.messages("desktop::supervisor");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Could not build a client to check on the orchestrator: no TLS backend"),
            1);
}

TEST_F(SupervisorTest, PortsStillTakenAfterAnExitOnlyWarn) {
  // The ports never come free here, so reaching 1002 shows that the wait for them ends by itself
  // and does not fail the launch.
  fakes.processes->script({.lifetime = 20s, .ports_stay_taken = true});
  start();
  ASSERT_TRUE(run_until([&] { return running_pid(1002); }));
  EXPECT_TRUE(logs.contains("[WARN][desktop::supervisor] The orchestrator's ports were still taken after it was killed; "
                            "starting one again anyway."));
  EXPECT_EQ(fakes.processes->launches()[0].kills, 1) << "the rest of the ended group is killed";
}

// Two short runs are needed because the first delay is 0 s and leaves nothing to interrupt. The
// request comes 3 s into the 15 s delay, with 12 s still to go.
TEST_F(SupervisorTest, ARequestDuringARelaunchDelayReplacesTheRetry) {
  fakes.processes->script({.lifetime = 10s});
  fakes.processes->script({.lifetime = 10s});
  start();
  ASSERT_TRUE(run_until([&] { return in_state(State::Relaunching{2, 15, RestartReason::Crash}); }));
  run_for(3s);
  const auto asked = clock.now();
  supervisor->request_restart(RestartReason::ConfigChange, SettingsMap{{"NEW_SETTING", "on"}});
  ASSERT_TRUE(run_until([&] { return running_pid(1003); }));

  const auto third = fakes.processes->launches()[2];
  EXPECT_LE(third.started - asked, orchestrator::supervisor_timing::idle_slice);
  EXPECT_EQ(third.road, "install") << "a configuration change builds the settings again";
  EXPECT_EQ(third.settings.at("NEW_SETTING"), "on");
  EXPECT_EQ(fakes.settings->builds().back(), (SettingsMap{{"NEW_SETTING", "on"}}));
  EXPECT_EQ(last_event()["attempts"], 0);
  // Long enough to pass the 12 s that were left of the old delay, when a retry still pending would
  // have started a fourth launch.
  run_for(1min);
  EXPECT_EQ(fakes.processes->launches().size(), 3u) << "the replaced retry never runs";
}

TEST_F(SupervisorTest, AConfigurationChangeStopsTheRunningOrchestratorFirst) {
  start();
  ASSERT_TRUE(run_until([&] { return running_pid(1001); }));
  run_for(40s);
  // Taken at the next watch pass, 2 s later; the uptime runs to the beginning of the stop.
  supervisor->request_restart(RestartReason::ConfigChange, SettingsMap{{"PROXY_URL", "http://proxy:3128"}});
  ASSERT_TRUE(run_until([&] { return running_pid(1002); }));

  const auto launches = fakes.processes->launches();
  EXPECT_EQ(launches[0].stopped_by, "async");
  EXPECT_EQ(launches[1].settings.at("PROXY_URL"), "http://proxy:3128");
  // There is no Relaunching between the two runs: a restart that was asked for is not a retry.
  EXPECT_EQ(published(),
            (std::vector<std::string>{json(State::Running{1001}), json(State::Starting{}), json(State::Running{1002})}));
  // The report of the old run stays in the snapshot after the new one is running.
  const auto report = supervisor->snapshot().last_exit;
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (ExitReport{1001, 0, std::nullopt, 42, RestartReason::ConfigChange,
                                 "was stopped to restart it (configuration change)"}));
  EXPECT_TRUE(logs.contains("Orchestrator restart requested (configuration change)"));
  EXPECT_TRUE(logs.contains("Orchestrator stopped (configuration change): Graceful"));
}

TEST_F(SupervisorTest, AFailedFirstStartIsLoggedAndRetriedWithTheSameSettingsAndReason) {
  fakes.install->fail_launches("Failed to create directories for orchestrator: Permission denied");
  start({{"GIVEN", "at start"}});
  ASSERT_TRUE(run_until([&] { return running_pid(1001); }));

  EXPECT_TRUE(logs.contains("[ERROR][desktop::supervisor] Could not start the orchestrator: "
                            "Failed to create directories for orchestrator: Permission denied"));
  // The failure counts as a run of no length: pid 0, uptime 0 and a Relaunching with reason Crash,
  // while causedBy keeps the reason of the request that failed. No Starting comes first, since the
  // initial one is not published.
  EXPECT_EQ(published(), (std::vector<std::string>{json(State::Relaunching{1, 0, RestartReason::Crash}),
                                                   json(State::Starting{}), json(State::Running{1001})}));
  EXPECT_EQ(app.payloads(orchestrator::supervisor_state_event)[0]["lastExit"],
            nlohmann::json::parse(R"j({"pid":0,"exitCode":null,"signal":null,"uptimeSecs":0,"causedBy":"appStart",
                "description":"could not be started: Failed to create directories for orchestrator: Permission denied"})j"));
  const auto builds = fakes.settings->builds();
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_EQ(builds[1], builds[0]) << "the retry carries the request's settings";
  EXPECT_EQ(fakes.processes->sweeps(), 1);
}

TEST_F(SupervisorTest, AFailedStartAfterAConfigurationChangeIsNotLoggedAsSuchButRetriedAlike) {
  start();
  ASSERT_TRUE(run_until([&] { return running_pid(1001); }));
  // Set only once 1001 is running, so that the failure hits the launch made for the request.
  fakes.install->fail_launches("download failed");
  supervisor->request_restart(RestartReason::ConfigChange, SettingsMap{{"A", "1"}});
  ASSERT_TRUE(run_until([&] { return running_pid(1002); }));

  EXPECT_FALSE(logs.contains("Could not start the orchestrator: download failed"));
  EXPECT_TRUE(logs.contains("Orchestrator stopped unexpectedly: pid=0 code=unknown uptime=0s could not be started: "
                            "download failed"));
  const auto builds = fakes.settings->builds();
  // 1001 had launched well, yet the retry builds again with the request's map. Reusing that last
  // launch would bring back the settings from before the change.
  ASSERT_EQ(builds.size(), 3u);
  EXPECT_EQ(builds[1], (SettingsMap{{"A", "1"}}));
  EXPECT_EQ(builds[2], (SettingsMap{{"A", "1"}}));
  EXPECT_EQ(published()[2], json(State::Relaunching{1, 0, RestartReason::Crash}));
  EXPECT_EQ(app.payloads(orchestrator::supervisor_state_event)[2]["lastExit"]["causedBy"], "configChange");
}

TEST_F(SupervisorTest, AnUpdateTakesTheStagedInstallOnceAndOtherwiseTheInstallRoad) {
  start();
  ASSERT_TRUE(run_until([&] { return running_pid(1001); }));
  fakes.install->stage_update();
  // No settings go with an update. The first request uses up the staged install, so the second
  // finds none and takes the install road.
  supervisor->request_restart(RestartReason::Update);
  ASSERT_TRUE(run_until([&] { return running_pid(1002); }));
  supervisor->request_restart(RestartReason::Update);
  ASSERT_TRUE(run_until([&] { return running_pid(1003); }));

  const auto launches = fakes.processes->launches();
  EXPECT_EQ(launches[1].road, "staged");
  EXPECT_EQ(launches[2].road, "install");
  EXPECT_EQ(launches[0].stopped_by, "async");
  EXPECT_EQ(launches[1].stopped_by, "async");
  EXPECT_FALSE(fakes.install->update_pending());
  // Both requests look for a staged update first; the empty answer is what sends the second one on
  // to the install.
  EXPECT_EQ(fakes.journal->starting_with("take-update"),
            (std::vector<std::string>{"take-update staged", "take-update empty"}));
  EXPECT_EQ(fakes.keys->prepared()[1], FakeStartupInstall::staged_path);
  EXPECT_EQ(fakes.processes->sweeps(), 1);
}

TEST_F(SupervisorTest, UnmanagedIdlesUntilAskedAndThenStartsThePackagedCopy) {
  fakes.settings->set_managed(false);
  start_unmanaged();
  run_for(1min);
  EXPECT_TRUE(in_state(State::Unmanaged{}));
  EXPECT_TRUE(app.payloads(orchestrator::supervisor_state_event).empty());
  // Not even the sweep has run: it belongs to the first launch, not to the start of the task.
  EXPECT_TRUE(fakes.journal->lines().empty());

  supervisor->request_restart(RestartReason::KeyRestore);
  ASSERT_TRUE(run_until([&] { return running_pid(1001); }));
  // The packaged copy is located where the managed road would install, and is then launched by a
  // plain spawn. Sweep, build and key keep their places in the order.
  EXPECT_EQ(fakes.journal->lines(),
            (std::vector<std::string>{"sweep", "build", "locate-packaged",
                                      "key " + FakeOrchestratorProcesses::packaged_path.string(),
                                      "spawn 1001 " + FakeOrchestratorProcesses::packaged_path.string()}));
  EXPECT_EQ(fakes.processes->launches()[0].settings.at("BUILD"), "1");
  EXPECT_TRUE(logs.contains("USE_DOWNLOADED_BINARY=disabled - Will run locally-packaged orchestrator binary."));

  supervisor->request_restart(RestartReason::ConfigChange, SettingsMap{{"A", "2"}});
  ASSERT_TRUE(run_until([&] { return running_pid(1002); }));
  // A configuration change builds new settings but stays with the packaged copy, because the
  // settings still say unmanaged.
  EXPECT_EQ(fakes.processes->launches()[1].executable, FakeOrchestratorProcesses::packaged_path);
  EXPECT_EQ(fakes.processes->launches()[1].settings.at("A"), "2");
}

}  // namespace
}  // namespace corvanta::testing
