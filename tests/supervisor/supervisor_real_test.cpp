// One run in real time with real processes: the live spawn, exit check, port wait, stop and
// sweep, around a fake orchestrator that crashes.
#include <fstream>

#include "orchestrator/stop.hpp"
#include "orchestrator/supervisor_live.hpp"
#include "supervisor_harness.hpp"

namespace corvanta::testing {
namespace {

// Whether `pid` is still a live process started from `program` (its first argument): a pid
// that the system has meanwhile given to another program does not count.
bool still_runs(std::uint32_t pid, const std::filesystem::path& program) {
  if (!orchestrator::orchestrator_pid_exists(std::to_string(pid))) return false;
  std::ifstream cmdline(fmt::format("/proc/{}/cmdline", pid));
  std::string first;
  std::getline(cmdline, first, '\0');
  return first == program.string();
}

// A killed orchestrator takes a moment to go; one left behind runs on.
bool gone_soon(std::uint32_t pid, const std::filesystem::path& program) {
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  while (still_runs(pid, program)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(SupervisorRealProcesses, ACrashingOrchestratorIsRelaunchedAndStoppedOnExit) {
  TempDir dir;
  auto runtime = std::make_shared<Runtime>(2, 4);
  RecordingAppHandle app(dir.path(), system_clock(), runtime);
  log::Capture logs;

  // The packaged copy is the fake orchestrator; each run crashes (SIGSEGV) 3 s after it started,
  // so the second one still runs when the program exits (about 4 s in).
  const auto packaged = app.paths().resources / orchestrator::kPackagedOrchestrator;
  std::filesystem::create_directories(packaged.parent_path());
  std::filesystem::create_symlink(CORVANTA_FAKE_ORCHESTRATOR, packaged);
  FakeSupervisorServices fakes(system_clock(),
                               {{"FAKE_ORCH_EXIT_AFTER_MS", "3000"}, {"FAKE_ORCH_EXIT_SIGNAL", "11"}});
  fakes.settings->set_managed(false);
  auto services = fakes.services();
  services.processes = orchestrator::live_orchestrator_processes(app);
  services.health = orchestrator::live_health_check(app);

  auto supervisor = SupervisorHandle::start(app, {}, services);
  ASSERT_TRUE(app.wait_for_events(orchestrator::supervisor_state_event, 4, 20s)) << "no relaunch";
  supervisor.stop_blocking();

  std::vector<std::string> states;
  for (const auto& p : app.payloads(orchestrator::supervisor_state_event)) states.push_back(p.at("state").dump());
  ASSERT_GE(states.size(), 5u);
  const auto first = app.payloads(orchestrator::supervisor_state_event)[0]["state"]["pid"].get<std::uint32_t>();
  const auto second = app.payloads(orchestrator::supervisor_state_event)[3]["state"]["pid"].get<std::uint32_t>();
  EXPECT_NE(first, second);
  const auto json = [](const State& s) { return nlohmann::json(nlohmann::ordered_json(s)).dump(); };
  EXPECT_EQ(std::vector<std::string>(states.begin(), states.begin() + 4),
            (std::vector<std::string>{json(State::Running{first}), json(State::Relaunching{1, 0, RestartReason::Crash}),
                                      json(State::Starting{}), json(State::Running{second})}));
  EXPECT_EQ(states.back(), json(State::ShuttingDown{}));
  const auto crash = app.payloads(orchestrator::supervisor_state_event)[1]["lastExit"];
  EXPECT_EQ(crash["pid"], first);
  EXPECT_EQ(crash["signal"], "SIGSEGV");
  EXPECT_EQ(crash["causedBy"], nullptr);

  // The relaunch reused the packaged copy and its settings; the key was prepared before each spawn.
  EXPECT_EQ(fakes.keys->prepared(), (std::vector<std::filesystem::path>{packaged, packaged}));
  EXPECT_EQ(fakes.settings->builds().size(), 1u);
  EXPECT_TRUE(logs.contains("Previous orchestrator shutdown:")) << "the sweep ran before the first launch";

  for (auto pid : {first, second}) EXPECT_TRUE(gone_soon(pid, packaged)) << "orchestrator " << pid << " left behind";
  runtime->shutdown();
}

}  // namespace
}  // namespace corvanta::testing
