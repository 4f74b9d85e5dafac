// The Task runs tab's list of 1,000 runs in the real window (run it inside a desktop session:
// tests/support/with-display.sh build/bench/bench_shell_task_runs [runs]):
//
// The owner of the fixture's project with 1,000 runs signs in as a new user does through the
// system-browser stand-in and opens the project's Task runs tab. The list is then scrolled to
// its end, a step every frame, until no further page comes. The figures: the runs page reads
// the hub got (goal: exactly 34, 30 a page), and the frame rate while scrolling, from the
// page's animation frames (goal: at least 50 fps), with the slowest frame; and the frame rate
// of one pass over the whole list once every page is in.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/ui_fixture_server.hpp"
#include "support/webdriver.hpp"
#include "tools/signed_in_window.hpp"

using namespace std::chrono;
using corvanta::bench::until;
using corvanta::testing::UiFixtureServer;
using nlohmann::json;

namespace {

constexpr const char* kProject = "e2e-runs-many";

std::size_t page_reads(const UiFixtureServer& server, std::string* queries = nullptr) {
  auto seen = server.control("GET", "task-runs-tab");
  std::size_t n = 0;
  if (seen)
    for (const auto& q : (*seen)["runQueries"])
      // The tab's pages (the Details block reads one run at a time).
      if (q["projectId"] == kProject && q["query"].get<std::string>().find("limit=30") != std::string::npos) {
        ++n;
        if (queries) *queries += "\n  " + q["query"].get<std::string>();
      }
  return n;
}

struct Figures {
  std::size_t reads = 0;
  std::size_t rows = 0;
  double fps = 0;
  double slowest_ms = 0;
  // Once every page is in: scrolling the whole list from its top.
  double loaded_fps = 0;
  std::string queries;
};

// Scrolls the list a step each frame for `ms`, answering the frames seen and the slowest gap.
constexpr const char* kScroll = R"JS(
  const done = arguments[arguments.length - 1];
  const list = document.querySelector('[role="list"][aria-label="Task runs"]');
  if (!list) return done(null);
  const stamps = [];
  const until = performance.now() + arguments[0];
  const step = (now) => {
    stamps.push(now);
    list.scrollTop += 120;
    if (now < until) requestAnimationFrame(step);
    else {
      let slowest = 0;
      for (let i = 1; i < stamps.length; i += 1) slowest = Math.max(slowest, stamps[i] - stamps[i - 1]);
      done({ frames: stamps.length, ms: stamps[stamps.length - 1] - stamps[0], slowest,
             atEnd: list.scrollTop + list.clientHeight >= list.scrollHeight - 2 });
    }
  };
  requestAnimationFrame(step);
)JS";

bool one_run(Figures& figures) {
  corvanta::testing::TempDir dir;
  auto server = UiFixtureServer::start(dir / "fixture");
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message().c_str());
    return false;
  }
  auto session = corvanta::bench::start_signed_in(**server, dir.path());
  if (!session) return false;
  auto& driver = session->driver();
  (void)driver.execute(std::string("history.pushState({}, '', '/projects/") + kProject +
                       "?selectedTab=task-runs'); window.dispatchEvent(new PopStateEvent('popstate')); return true;");
  if (!until(driver, "return !!document.querySelector('[role=\"list\"][aria-label=\"Task runs\"] [data-testid=\"project-task-run-card\"]');")) {
    std::fprintf(stderr, "the runs list never showed\n");
    return false;
  }
  std::this_thread::sleep_for(500ms);

  // Scroll until the list stays at its end with no page left to read.
  long frames = 0;
  double ms = 0;
  std::size_t last_reads = 0;
  int quiet = 0;
  for (int i = 0; i < 200 && quiet < 3; ++i) {
    auto result = driver.execute_async(kScroll, json::array({1000}));
    if (!result || result->is_null()) {
      std::fprintf(stderr, "scrolling failed: %s\n", result ? "no list" : result.error().message().c_str());
      return false;
    }
    frames += (*result)["frames"].get<long>() - 1;
    ms += (*result)["ms"].get<double>();
    figures.slowest_ms = std::max(figures.slowest_ms, (*result)["slowest"].get<double>());
    const auto reads = page_reads(**server);
    quiet = (reads == last_reads && (*result)["atEnd"] == true) ? quiet + 1 : 0;
    last_reads = reads;
  }
  figures.reads = page_reads(**server, &figures.queries);
  auto rows = driver.execute("return document.querySelector('[role=\"list\"][aria-label=\"Task runs\"] [data-index]:last-child')?.getAttribute('data-index');");
  if (rows && rows->is_string()) figures.rows = std::stoul(rows->get<std::string>()) + 1;
  figures.fps = ms > 0 ? frames * 1000.0 / ms : 0;
  (void)driver.execute("document.querySelector('[role=\"list\"][aria-label=\"Task runs\"]').scrollTop = 0; return true;");
  std::this_thread::sleep_for(300ms);
  if (auto pass = driver.execute_async(kScroll, json::array({3000})); pass && !pass->is_null() && (*pass)["ms"].get<double>() > 0)
    figures.loaded_fps = ((*pass)["frames"].get<double>() - 1) * 1000.0 / (*pass)["ms"].get<double>();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  if (!corvanta::bench::display_open()) return 2;
  double worst_fps = 1e9;
  std::size_t reads_seen = 0;
  bool reads_same = true;
  for (int i = 0; i < runs; ++i) {
    Figures figures;
    if (!one_run(figures)) return 1;
    std::printf("run %d: %zu runs page reads, last row %zu, %.1f fps while scrolling and loading (slowest frame %.1f ms), %.1f fps over the loaded list\n",
                i + 1, figures.reads, figures.rows, figures.fps, figures.slowest_ms, figures.loaded_fps);
    if (figures.reads != 34) std::printf("the page reads:%s\n", figures.queries.c_str());
    worst_fps = std::min(worst_fps, figures.fps);
    if (i > 0 && figures.reads != reads_seen) reads_same = false;
    reads_seen = figures.reads;
  }
  std::printf("runs page reads: %zu%s (goal: exactly 34); lowest frame rate over %d runs: %.1f fps (goal: at least 50)\n", reads_seen,
              reads_same ? "" : " (varied between runs)", runs, worst_fps);
  return 0;
}
