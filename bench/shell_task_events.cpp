// The project page under a flood of pod events, in the real window (run it in a desktop session
// with its own network namespace, as the real-window cases run:
// tests/ui_e2e/launcher build/bench/bench_shell_task_events [--benchmark_...]).
//
// The program signs in at the fixture server and opens a project's page; its supervisor starts
// the fake orchestrator that relays to the orchestrator stand-in, which then sends 500 "pod/init"
// and 500 "pod/task" events a second for 30 s over the page's channel. The page's frame times are
// the gaps between its animation frames (requestAnimationFrame) during the flood; goal: 95% of
// the frames under 20 ms. Reported: the 95th percentile as the time, and the share of frames
// under 20 ms, the number of frames and the longest gap as counters.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "window_bench.hpp"

namespace corvanta::testing {
namespace {

constexpr int kPerSecond = 500;
constexpr int kSeconds = 30;

class FloodBench final : public RealWindow {
 public:
  void TestBody() override {}

  // Everything up to the project page with the orchestrator connected; an error text, or empty.
  std::string prepare() {
    SetUp();
    if (HasFatalFailure()) return "the window did not start";
    sign_in();
    if (HasFatalFailure()) return "the sign-in failed";
    connect_orchestrator(1);
    if (HasFatalFailure()) return "the orchestrator did not connect";
    if (!wait_for_text("Owned study")) return "the projects list did not show";
    if (!click("//tr[@data-testid='project-row']//a[normalize-space()='Owned study']")) return "the project did not open";
    if (!page_eventually(session_->driver(), "return !!document.querySelector('[data-testid=\"task-runs-block\"]');"))
      return "the project page did not show";
    return {};
  }

  struct Frames {
    std::vector<double> gaps;
    std::string error;
  };

  // Floods the channel and answers the page's frame gaps during the flood.
  Frames flood() {
    Frames f;
    auto recording = session_->driver().execute(R"JS(
      window.__frameGaps = [];
      window.__recording = true;
      let last = null;
      const frame = (at) => {
        if (last !== null) window.__frameGaps.push(at - last);
        last = at;
        if (window.__recording) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      return true;
    )JS");
    if (!recording) return f.error = recording.error().message(), f;
    auto sent = stand_in_->control("POST", "task-runs/flood",
                                   {{"events", {"pod/init", "pod/task"}}, {"perSecond", kPerSecond}, {"seconds", kSeconds}});
    if (!sent) return f.error = sent.error().message(), f;
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds) + 500ms);
    auto gaps = session_->driver().execute("window.__recording = false; return window.__frameGaps;");
    if (!gaps) return f.error = gaps.error().message(), f;
    f.gaps = gaps->get<std::vector<double>>();
    // The page went on showing the project throughout.
    if (!session_->driver().execute("return !!document.querySelector('[data-testid=\"task-runs-block\"]');").value_or(json(false)).get<bool>())
      f.error = "the project page went away during the flood";
    return f;
  }
};

void BM_ProjectPageFramesDuringAPodEventFlood(benchmark::State& state) {
  auto* bench = prepared_window<FloodBench>();
  if (!bench) return state.SkipWithError("the window could not be prepared");
  for (auto _ : state) {
    auto frames = bench->flood();
    if (!frames.error.empty()) return state.SkipWithError(frames.error.c_str());
    if (frames.gaps.empty()) return state.SkipWithError("the page drew no frame");
    auto sorted = frames.gaps;
    std::sort(sorted.begin(), sorted.end());
    const double p95 = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
    const auto under = std::count_if(sorted.begin(), sorted.end(), [](double ms) { return ms < 20.0; });
    state.SetIterationTime(p95 / 1000.0);
    state.counters["frames"] = double(sorted.size());
    state.counters["share_under_20ms"] = double(under) / double(sorted.size());
    state.counters["longest_ms"] = sorted.back();
    state.counters["median_ms"] = sorted[sorted.size() / 2];
  }
}
BENCHMARK(BM_ProjectPageFramesDuringAPodEventFlood)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace corvanta::testing
