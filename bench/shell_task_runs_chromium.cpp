// The Task runs tab's list of 1,000 runs in Chromium, timed on the page's performance timeline
// (run it in a D-Bus session of its own, as the browser cases run:
// tests/support/with-keyring.sh build/bench/bench_shell_task_runs_chromium [--benchmark_...]).
//
// Each iteration runs bench/browser/task_runs_scroll.mjs once: the interface built with doubles
// (ui/dist-e2e, readied first by tests/ui_e2e/prepare.sh) in Debian's Chromium against the fixture
// server; the owner of the project with 1,000 runs opens its Task runs tab and the list is scrolled
// to its end a step every frame while its pages arrive, then once more over the loaded list.
// Goals: exactly 34 runs page reads, and at least 50 fps while the pages arrive.
//
// Reported: the mean frame time while loading as the iteration time; as counters the page reads,
// the frame rate and the slowest frame while loading, within 500 ms of each page's arrival and over
// the loaded list, the long animation frames while loading, and the machine's load average.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const fs::path kSource = CORVANTA_SOURCE_DIR;

extern "C" char** environ;

// Runs a program, its standard output answered (standard error passes through).
corvanta::Result<std::string> run_for_output(std::vector<std::string> args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return corvanta::failf("pipe2 failed: {}", std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return corvanta::failf("could not start {}: {}", args[0], std::strerror(rc));
  }
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, std::size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return corvanta::failf("{} failed (status {})", args[0], status);
  return out;
}

// The interface built with doubles, built afresh when its sources changed (once per program).
const std::string& prepare_failure() {
  static const std::string failure = [] {
    auto prepared = run_for_output({(kSource / "tests/ui_e2e/prepare.sh").string()});
    return prepared ? std::string() : prepared.error().message();
  }();
  return failure;
}

void BM_TaskRunsListScrolledWhilePagesArriveInChromium(benchmark::State& state) {
  if (!prepare_failure().empty()) return state.SkipWithError(("the interface built with doubles: " + prepare_failure()).c_str());
  for (auto _ : state) {
    auto out = run_for_output({"node", (kSource / "bench/browser/task_runs_scroll.mjs").string(), "--runs", "1"});
    if (!out) return state.SkipWithError(out.error().message().c_str());
    // Its figures are the last line it printed.
    std::string line = *out;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    line.erase(0, line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
    const auto figures = json::parse(line, nullptr, false);
    if (!figures.is_object() || !figures.contains("runs") || figures["runs"].empty())
      return state.SkipWithError(("the scenario printed no figures: " + line).c_str());
    const auto& run = figures["runs"][0];
    const auto& loading = run["loading"];
    const double fps = loading["fps"].get<double>();
    if (fps <= 0) return state.SkipWithError("no frame was drawn while the pages arrived");
    state.SetIterationTime(1.0 / fps);
    state.counters["page_reads"] = run["pageReads"].get<double>();
    state.counters["rows"] = run["rows"].get<double>();
    state.counters["loading_fps"] = fps;
    state.counters["loading_slowest_ms"] = loading["slowestMs"].get<double>();
    state.counters["loading_long_frames"] = loading["longFrames"].get<double>();
    state.counters["arrivals_fps"] = loading["arrivals"]["fps"].get<double>();
    state.counters["arrivals_slowest_ms"] = loading["arrivals"]["slowestMs"].get<double>();
    state.counters["loaded_fps"] = run["loaded"]["fps"].get<double>();
    state.counters["loaded_slowest_ms"] = run["loaded"]["slowestMs"].get<double>();
    state.counters["load_1min"] = std::strtod(figures["load"].get<std::string>().c_str(), nullptr);
    if (!run["errors"].empty()) return state.SkipWithError(("the page reported errors: " + run["errors"].dump()).c_str());
  }
}
BENCHMARK(BM_TaskRunsListScrolledWhilePagesArriveInChromium)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
