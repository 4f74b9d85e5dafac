// The built web interface in the real window, printed as plain figures (run it inside a desktop
// session: tests/support/with-display.sh build/bench/bench_shell_interface [runs]):
//
// - start to first meaningful paint: from the program's process start (its /proc start time)
//   to the page's first contentful paint (the interface paints nothing before it has rendered
//   its first screen), for the real program (started by WebKitWebDriver) and for a bare
//   WebKitGTK window loading the same bundle (bench_bare_webview), the two taking turns;
//   goal: real within 1.1x;
// - idle memory: the proportional set size of all the program's processes (the program and its
//   web and network processes) with the signed-in frame open (signed in at the fixture server
//   through the system-browser stand-in), after it has settled; goal <= 300 MB. Each process's
//   own written pages are shown beside it: unlike the proportional size, they do not move with
//   the other programs on the machine that map the same libraries;
// - the bundle: its size, gzip-compressed as served over the network would be, and its largest
//   chunks.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process_env.hpp"
#include "procfs.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_fixture_server.hpp"
#include "support/webdriver.hpp"

using namespace std::chrono;
using corvanta::testing::ProgramSession;
namespace fs = std::filesystem;
using namespace corvanta::bench;

namespace {

// The process's start as epoch milliseconds (10 ms resolution: clock ticks since boot).
double process_start_epoch_ms(pid_t pid) {
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // Field 22 of the line is the start time; fields(3..) follow the command name.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  double ticks = std::stod(field);
  std::istringstream proc(read_file("/proc/stat"));
  double boot = 0;
  for (std::string key; proc >> key;)
    if (key == "btime") {
      proc >> boot;
      break;
    }
  // btime is whole seconds; take the boot instant from the clocks instead, finer.
  timespec real{}, since_boot{};
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_BOOTTIME, &since_boot);
  double boot_ms = (double(real.tv_sec) - double(since_boot.tv_sec)) * 1000 + (double(real.tv_nsec) - double(since_boot.tv_nsec)) / 1e6;
  (void)boot;
  return boot_ms + ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Kilobytes of a field of the process's memory summary ("Pss", "Private_Dirty", ...).
long smaps_kb(pid_t pid, std::string_view field) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  return 0;
}

// Kilobytes of proportional set size.
long pss_kb(pid_t pid) { return smaps_kb(pid, "Pss"); }

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
  std::printf("%-34s n=%zu  min %.1f ms  median %.1f ms  max %.1f ms  mean %.1f ms\n", what, ms.size(), ms.front(),
              at(0.5), ms.back(), std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size()));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One start of the bare window; milliseconds from its start to its first paint, negative on failure.
double bare_start(const fs::path& dist, const fs::path& settings) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string program = BENCH_BARE_WEBVIEW, d = dist.string(), s = settings.string();
  std::vector<char*> argv = {program.data(), d.data(), s.data(), nullptr};
  auto env = corvanta::process_env::block_with(std::map<std::string, std::string>{});
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) return -1;
  double started = process_start_epoch_ms(pid);
  std::string seen;
  char buf[512];
  const auto deadline = steady_clock::now() + 30s;
  while (seen.find('\n') == std::string::npos && steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    auto n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, std::size_t(n));
  }
  ::close(out[0]);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto at = seen.find("paint ");
  if (at == std::string::npos) return -1;
  return std::stod(seen.substr(at + 6)) - started;
}

// The page's first contentful paint as epoch milliseconds, waiting (bounded) for it.
double page_paint(ProgramSession& session) {
  for (int i = 0; i < 400; ++i) {
    auto at = session.driver().execute(
        "const p = performance.getEntriesByName('first-contentful-paint')[0];"
        " return p ? performance.timeOrigin + p.startTime : 0;");
    if (at && at->is_number() && at->get<double>() > 0) return at->get<double>();
    std::this_thread::sleep_for(25ms);
  }
  return -1;
}

pid_t program_pid(ProgramSession& session) {
  for (int i = 0; i < 100; ++i) {
    for (pid_t child : children_of(session.driver().pid()))
      if (comm(child).starts_with("corvanta")) return child;
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// Signs in as a new user does and answers the PSS of the program's processes once the signed-in
// frame has settled; negative on failure. `detail` gets one line per process.
long signed_in_pss_kb(std::string& detail) {
  corvanta::testing::TempDir dir;
  auto server = corvanta::testing::UiFixtureServer::start(dir / "fixture");
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message().c_str());
    return -1;
  }
  corvanta::testing::install_system_browser(**server, dir / "browser.jsonl");
  auto environment = (*server)->program_environment();
  environment["USE_DOWNLOADED_BINARY"] = "disabled";
  environment["CORVANTA_RESOURCES_DIR"] = (fs::path(CORVANTA_BINARY_DIR) / "resources").string();
  auto session = ProgramSession::start({.environment = environment});
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message().c_str());
    return -1;
  }
  auto& driver = (*session)->driver();
  auto until = [&](const std::string& script) {
    for (int i = 0; i < 600; ++i) {
      if (auto v = driver.execute(script); v && *v == true) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  // The start page hands over to the projects page only once an orchestrator has connected, and
  // this run has none: it opens the projects page (the sign-in screen while signed out) itself.
  if (auto opened = driver.navigate("corvanta://localhost/projects"); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().message().c_str());
    return -1;
  }
  if (!until("return [...document.querySelectorAll('button')].some((b) => b.innerText.trim() === 'Login via Corvanta');")) {
    std::fprintf(stderr, "no sign-in screen\n");
    return -1;
  }
  (void)driver.execute(
      "[...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Login via Corvanta').click(); return true;");
  if (!until("return !!document.querySelector('nav[aria-label=\"Main\"]');")) {
    std::fprintf(stderr, "the sign-in did not reach the frame\n");
    return -1;
  }
  std::this_thread::sleep_for(5s);
  pid_t pid = program_pid(**session);
  long total = 0;
  for (pid_t p : with_descendants(pid)) {
    long kb = pss_kb(p);
    total += kb;
    // A library's pages count in part to every process on the machine that maps them, so the
    // proportional size moves with what else runs; the pages written to are the process's own.
    detail += "  " + comm(p) + " " + std::to_string(kb / 1024) + " MB (own written pages " +
              std::to_string(smaps_kb(p, "Private_Dirty") / 1024) + " MB)\n";
  }
  return total;
}

void bundle_report(const fs::path& dist) {
  struct Chunk {
    std::string name;
    std::uintmax_t raw = 0, gz = 0;
  };
  std::vector<Chunk> chunks;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    auto name = fs::relative(entry.path(), dist).string();
    if (name.starts_with(".")) continue;
    std::string command = "gzip -6 -c '" + entry.path().string() + "' | wc -c";
    FILE* pipe = ::popen(command.c_str(), "r");
    unsigned long long gz = 0;
    if (pipe) {
      if (std::fscanf(pipe, "%llu", &gz) != 1) gz = 0;
      ::pclose(pipe);
    }
    chunks.push_back({name, entry.file_size(), gz});
  }
  std::sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) { return a.gz > b.gz; });
  std::uintmax_t raw = 0, gz = 0;
  for (const auto& c : chunks) raw += c.raw, gz += c.gz;
  std::printf("bundle: %zu files, %.1f kB, gzip %.1f kB\n", chunks.size(), double(raw) / 1024, double(gz) / 1024);
  for (std::size_t i = 0; i < std::min<std::size_t>(chunks.size(), 6); ++i)
    std::printf("  %-48s %8.1f kB  gzip %7.1f kB\n", chunks[i].name.c_str(), double(chunks[i].raw) / 1024,
                double(chunks[i].gz) / 1024);
}

// One start of the real program, its milliseconds from start to first paint added to `real`;
// with `settings`, the program's settings document is written there for the bare window.
bool real_start(const fs::path* settings, std::vector<double>& real) {
  auto session = ProgramSession::start();
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message().c_str());
    return false;
  }
  pid_t pid = program_pid(**session);
  double started = pid > 0 ? process_start_epoch_ms(pid) : -1;
  double painted = page_paint(**session);
  if (started < 0 || painted < 0) {
    std::fprintf(stderr, "the program's page showed no first paint\n");
    return false;
  }
  real.push_back(painted - started);
  if (settings) {
    // The bare window is given the program's own settings document.
    auto doc = (*session)->driver().execute_async(
        "const done = arguments[arguments.length - 1];"
        " fetch('/web-settings.json').then((r) => r.text()).then(done, (e) => done(''));");
    std::ofstream(*settings) << (doc && doc->is_string() ? doc->get<std::string>() : std::string("{}"));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (!corvanta::process_env::get("DISPLAY")) {
    std::fprintf(stderr, "no display: run inside tests/support/with-display.sh\n");
    return 2;
  }
  const fs::path dist = fs::path(CORVANTA_SOURCE_DIR) / "ui/dist";
  bundle_report(dist);

  std::vector<double> real, bare;
  std::string idle_detail;
  const long idle_kb = signed_in_pss_kb(idle_detail);
  if (idle_kb < 0) return 1;
  // The real and the bare window take turns, so that a change of the shared machine's load
  // weighs on both alike.
  std::fprintf(stderr, "bench: the real and the bare window's runs, in turn\n");
  fs::path settings = fs::temp_directory_path() / ("bench-web-settings-" + std::to_string(::getpid()) + ".json");
  for (int i = 0; i < runs; ++i) {
    if (!real_start(i == 0 ? &settings : nullptr, real)) return 1;
    double ms = bare_start(dist, settings);
    if (ms < 0) {
      std::fprintf(stderr, "the bare window showed no first paint\n");
      return 1;
    }
    bare.push_back(ms);
  }
  fs::remove(settings);
  report("real window: start to first paint", real);
  report("bare WebKitGTK: start to first paint", bare);
  std::printf("ratio of medians (goal <= 1.10): %.2f\n", median(real) / median(bare));
  std::printf("idle memory, signed-in frame, PSS of all the program's processes (goal <= 300 MB): %.1f MB\n%s",
              double(idle_kb) / 1024,
              idle_detail.c_str());
  return 0;
}
