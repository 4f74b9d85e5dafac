// Timings of the real window, printed as plain figures (run it inside a desktop session):
//
//   tests/support/with-display.sh build/bench/bench_shell_window [runs] [calls]
//
// - start to first page: from starting the program until its main window has loaded the
//   embedded start page (the window's "loaded a page" log line), over `runs` launches;
// - bridge round trip: page -> native command -> page, measured in the page with
//   performance.now() over `calls` sequential calls of get_gpu_data (timed in batches of 20, the
//   page's clock being coarse), through WebKitWebDriver.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "base/process_env.hpp"
#include "support/webdriver.hpp"

using namespace std::chrono;
using corvanta::testing::ProgramSession;

namespace {

// Milliseconds from spawning the program to its first loaded page; negative on failure.
double time_to_first_page() {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  auto program = corvanta::testing::built_program();
  std::vector<char*> argv = {program.data(), nullptr};
  auto env = corvanta::process_env::block_with(std::map<std::string, std::string>{});
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const auto started = steady_clock::now();
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return -1;
  }
  double elapsed = -1;
  std::string seen;
  char buf[4096];
  while (steady_clock::now() - started < seconds(30)) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    auto n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, std::size_t(n));
    if (seen.find("window main loaded a page of corvanta://localhost") != std::string::npos) {
      elapsed = duration<double, std::milli>(steady_clock::now() - started).count();
      break;
    }
  }
  ::kill(pid, SIGTERM);
  // Drain the output so the program never blocks on a full pipe while it exits.
  while (true) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    if (::read(out[0], buf, sizeof buf) <= 0) break;
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return elapsed;
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
  std::printf("%-22s n=%zu  min %.3f ms  median %.3f ms  p90 %.3f ms  max %.3f ms  mean %.3f ms\n", what, ms.size(),
              ms.front(), at(0.5), at(0.9), ms.back(), std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (!corvanta::process_env::get("DISPLAY")) {
    std::fprintf(stderr, "no display: run inside tests/support/with-display.sh\n");
    return 2;
  }

  std::vector<double> starts;
  for (int i = 0; i < runs; ++i) {
    double ms = time_to_first_page();
    if (ms < 0) {
      std::fprintf(stderr, "the program showed no page within 30 s\n");
      return 1;
    }
    starts.push_back(ms);
  }
  report("start to first page", starts);

  auto session = ProgramSession::start();
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message().c_str());
    return 1;
  }
  if (auto titled = (*session)->wait_for_title("Corvanta"); !titled) {
    std::fprintf(stderr, "%s\n", titled.error().message().c_str());
    return 1;
  }
  static const std::string script = R"JS(
    const [count, done] = arguments;
    let next = 1;
    const call = (cmd) => new Promise((resolve) => {
      const id = next++;
      const onReply = (event) => {
        const reply = JSON.parse(event.detail);
        if (reply.id !== id) return;
        document.removeEventListener('corvanta:reply', onReply);
        resolve(reply.result);
      };
      document.addEventListener('corvanta:reply', onReply);
      document.dispatchEvent(new CustomEvent('corvanta:invoke', { detail: JSON.stringify({ id, cmd, args: {} }) }));
    });
    (async () => {
      for (let i = 0; i < 50; i++) await call('get_gpu_data');  // warm up
      // The page's clock is coarse (about 1 ms): time batches of calls, not single ones.
      const times = [];
      const batch = 20;
      for (let i = 0; i < count; i += batch) {
        const t0 = performance.now();
        for (let j = 0; j < batch; j++) {
          const reply = await call('get_gpu_data');
          if (!reply.ok) { done({ error: JSON.stringify(reply) }); return; }
        }
        times.push((performance.now() - t0) / batch);
      }
      done({ times });
    })();
  )JS";
  auto result = (*session)->driver().execute_async(script, nlohmann::json::array({calls}));
  if (!result || !result->contains("times")) {
    std::fprintf(stderr, "%s\n", result ? result->dump().c_str() : result.error().message().c_str());
    return 1;
  }
  report("bridge round trip", (*result)["times"].get<std::vector<double>>());  // per call, batches of 20
  return 0;
}
