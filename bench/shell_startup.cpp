// The start-up page's hand-over in the real window, printed as plain figures (run it in a
// desktop session with its own network namespace, as the real-window cases run:
// tests/ui_e2e/launcher build/bench/bench_shell_startup [starts]):
//
// - for each start of the program (10 by default): the milliseconds from the orchestrator's
//   identity answer (the stand-in answering the page's "metadata" question) to the page showing
//   /projects; goal: median within 1 s;
// - the platform requests the page made before it moved on: one per health check (hub, access
//   manager) and one for the release list.
//
// The orchestrator is a fake on the product port that relays to the orchestrator stand-in, started
// before the program (the unmanaged road, as with a development orchestrator); the outside
// services are the fixture server.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/process_env.hpp"
#include "support/orchestrator_stand_in.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_fixture_server.hpp"
#include "support/webdriver.hpp"

using namespace std::chrono;
using corvanta::testing::OrchestratorStandIn;
using corvanta::testing::ProgramSession;
using corvanta::testing::UiFixtureServer;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// An ISO 8601 UTC time with milliseconds ("2026-12-27T03:18:04.123Z") as epoch milliseconds.
double iso_epoch_ms(const std::string& text) {
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &ms) != 7)
    return -1;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return double(timegm(&tm)) * 1000 + ms;
}

double now_epoch_ms() { return double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()); }

// The fake orchestrator on the product port, relaying to the stand-in; ended with the object.
class RelayingFake {
 public:
  RelayingFake(const fs::path& dir, const OrchestratorStandIn& stand_in) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& [k, v] : stand_in.fake_orchestrator_environment()) env.push_back(k + "=" + v);
    env.push_back("ORCHESTRATOR_UUID=DEVELOPMENT_ORCHESTRATOR");
    env.push_back("FAKE_ORCH_READY_FILE=" + (dir / "ready").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = BENCH_FAKE_ORCHESTRATOR;
    char* argv[] = {exe.data(), nullptr};
    if (::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
    const auto end = steady_clock::now() + 10s;
    while (!fs::exists(dir / "ready") && steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  }
  ~RelayingFake() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

struct Start {
  double ms = -1;  // identity answer to /projects
  std::map<std::string, int> requests;
};

Start one_start(UiFixtureServer& server, OrchestratorStandIn& stand_in) {
  Start out;
  (void)server.control("POST", "reset");
  (void)stand_in.control("POST", "reset");
  auto since = stand_in.requests("event");
  std::size_t seen_events = since ? since->size() : 0;
  auto environment = server.program_environment();
  environment["USE_DOWNLOADED_BINARY"] = "disabled";
  auto session = ProgramSession::start({.environment = environment});
  if (!session) {
    std::fprintf(stderr, "the program did not start: %s\n", session.error().message().c_str());
    return out;
  }
  double at_projects = -1;
  const auto deadline = steady_clock::now() + 60s;
  while (steady_clock::now() < deadline) {
    auto path = (*session)->driver().execute("return location.pathname;");
    if (path && *path == "/projects") {
      at_projects = now_epoch_ms();
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (at_projects < 0) {
    std::fprintf(stderr, "the page never reached /projects\n");
    return out;
  }
  // The identity question the hand-over followed: the last "metadata" before it.
  double answered = -1;
  if (auto events = stand_in.requests("event"))
    for (std::size_t i = seen_events; i < events->size(); ++i) {
      const auto& e = (*events)[i];
      if (e.value("event", "") != "metadata") continue;
      const double t = iso_epoch_ms(e.value("time", ""));
      if (t <= at_projects) answered = t;
    }
  if (answered >= 0) out.ms = at_projects - answered;
  if (auto requests = server.requests())
    for (const auto& r : *requests) {
      const double t = iso_epoch_ms(r.value("time", ""));
      const auto path = r.value("path", "");
      if (t <= at_projects && (path == "/hub/api/health" || path == "/am/api/health" || path == "/releases.json"))
        ++out.requests[path];
    }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  corvanta::testing::TempDir scratch;
  auto server = UiFixtureServer::start(scratch.path() / "fixture");
  if (!server) {
    std::fprintf(stderr, "fixture server: %s\n", server.error().message().c_str());
    return 1;
  }
  auto stand_in = OrchestratorStandIn::start(scratch.path() / "stand-in");
  if (!stand_in) {
    std::fprintf(stderr, "orchestrator stand-in: %s\n", stand_in.error().message().c_str());
    return 1;
  }
  fs::create_directories(scratch.path() / "fake");
  RelayingFake fake(scratch.path() / "fake", **stand_in);
  if (!fake.running()) {
    std::fprintf(stderr, "the fake orchestrator did not start\n");
    return 1;
  }
  std::vector<double> ms;
  bool one_each = true;
  for (int i = 0; i < starts; ++i) {
    auto start = one_start(**server, **stand_in);
    if (start.ms < 0) return 1;
    ms.push_back(start.ms);
    std::printf("start %2d: %7.1f ms from the identity answer to /projects; requests before it:", i + 1, start.ms);
    for (const std::string path : {"/hub/api/health", "/am/api/health", "/releases.json"}) {
      std::printf(" %s %d", path.c_str(), start.requests[path]);
      one_each = one_each && start.requests[path] == 1;
    }
    std::printf("\n");
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  std::printf("identity answer to /projects       n=%zu  min %.1f ms  median %.1f ms  max %.1f ms  (goal: median <= 1000 ms) %s\n",
              ms.size(), ms.front(), median, ms.back(), median <= 1000 ? "met" : "MISSED");
  std::printf("one request per check before it    %s\n", one_each ? "yes" : "NO");
  return 0;
}
