// Switching one dataset of 200 on or off on a device whose configurations are kept on the hub,
// in the real window (run it in a desktop session with its own network namespace, as the
// real-window cases run: tests/ui_e2e/launcher build/bench/bench_shell_local_pod).
//
// The program signs in at the fixture server, its supervisor starts the fake orchestrator that
// relays to the orchestrator stand-in, and the pod starts with the moved device's 200 datasets.
// Each repetition switches the same dataset (on, off, on, ...) from the end-to-end page of the
// pod's operations and takes the page's time from the click to the answer shown; goal: median
// within 300 ms. The calls each switch made are counted from the fixture hub's and the stand-in's
// request logs, and a switch that makes an upsert, or more than one link or unlink, device-local
// arguments call, hub refresh or pod status read, fails the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>

#include "../tests/ui_e2e/local_pod_window.hpp"

namespace corvanta::testing {
namespace {

constexpr int kDatasets = 200;
constexpr int kSwitched = 100;

std::string dataset_name(int i) { return fmt::format("desktop-e2e-host-ds-{:03}", i); }

// The window, set up once for every repetition (a fixture of the real-window cases, driven by hand).
class SwitchBench final : public LocalPodWindow {
 public:
  void TestBody() override {}

  json pod_file_at_start() override {
    json entries = json::array(), inputs = json::object();
    for (int i = 0; i < kDatasets; ++i) {
      entries.push_back({{"name", dataset_name(i)},
                         {"datasource", "CSVSource"},
                         {"datasource_details_config", {{"display_name", fmt::format("Dataset {}", i)}, {"description", ""}}},
                         {"data_config", {{"datasource_args", {{"path", fmt::format("/data/ds-{}.csv", i)}}}}}});
      // The switched one starts off, so the first switch links it.
      inputs[dataset_name(i)] = {{"name", fmt::format("Dataset {}", i)}, {"enabled", i != kSwitched}};
    }
    return {{"podName", "desktop-e2e-host"},
            {"hostname", "e2e-host"},
            {"hubHostedDatasetConfigs", {{"migratedAt", "2026-12-01T00:00:00.000Z"}, {"skipped", json::array()}}},
            {"podConfig",
             {{"name", "desktop-e2e-host"},
              {"username", "e2e-user"},
              {"version", "2.4.1"},
              {"pod_db", {{"path", (local_data_dir() / "pod-db").string() + "/"}}},
              {"cluster_id", "cluster-x"},
              {"datasources", entries}}},
            {"podUserInputs", inputs}};
  }

  // Everything up to the page of operations with the pod running; an error text, or empty.
  std::string prepare() {
    SetUp();
    if (HasFatalFailure()) return "the window did not start";
    if (!server_->control("POST", "pods/clusters", {{"clusters", {{{"id", "cluster-x"}, {"name", "e2e-host"}}}}}))
      return "the hub took no cluster";
    pod_control("startup", {{"startingReads", 1}});
    sign_in();
    if (HasFatalFailure()) return "the sign-in failed";
    connect_orchestrator(1);
    if (HasFatalFailure()) return "the orchestrator did not connect";
    if (wait_for_bodies("/compute/start", 1).empty()) return "the pod never started";
    open_pod_page();
    if (HasFatalFailure()) return "the page of operations did not open";
    return {};
  }

  struct Switch {
    double ms = -1;
    std::string result, error;
    int upserts = 0, links = 0, unlinks = 0, args = 0, refreshes = 0, status_reads = 0;
  };

  // Switches the dataset once; the page's milliseconds from the click to the answer, and the calls.
  Switch switch_once(bool on) {
    Switch s;
    const auto hub_seen = last_seq(server_->requests("hub"));
    const auto pod_seen = last_seq(stand_in_->requests("http"));
    auto answer = session_->driver().execute_async(R"JS(
      const [label, done] = arguments;
      const result = document.querySelector('[data-testid="pod-result"]');
      const button = document.querySelector(`button[aria-label="${label}"]`);
      if (!result || !button) return done({ error: `no button ${label}` });
      const before = result.textContent;
      const started = performance.now();
      const seen = new MutationObserver(() => {
        if (result.textContent === before) return;
        seen.disconnect();
        done({ ms: performance.now() - started, text: result.textContent });
      });
      seen.observe(result, { childList: true, subtree: true, characterData: true });
      button.click();
    )JS",
                                                   json::array({fmt::format("Switch {} {}", on ? "on" : "off", dataset_name(kSwitched))}));
    if (!answer) return s.error = answer.error().message(), s;
    if (answer->contains("error")) return s.error = (*answer)["error"].get<std::string>(), s;
    s.ms = (*answer)["ms"].get<double>();
    s.result = (*answer)["text"].get<std::string>();
    // Calls still under way when the answer shows belong to this switch too.
    std::this_thread::sleep_for(300ms);
    for (const auto& r : since(server_->requests("hub"), hub_seen)) {
      const auto path = r["path"].get<std::string>();
      const bool cluster_datasets = path == "/hub/api/compute-clusters/cluster-x/datasets";
      if (r["method"] == "POST" && path == "/hub/api/pods") ++s.upserts;
      if (r["method"] == "POST" && cluster_datasets) ++s.links;
      if (r["method"] == "DELETE" && cluster_datasets) ++s.unlinks;
    }
    for (const auto& r : since(stand_in_->requests("http"), pod_seen)) {
      const auto path = r["path"].get<std::string>();
      if (path == "/pod/device-local-args") ++s.args;
      if (path == "/pod/hub-refresh") ++s.refreshes;
      if (path == "/pod/status") ++s.status_reads;
    }
    return s;
  }

 private:
  static long last_seq(const Result<json>& log) { return log && !log->empty() ? log->back()["seq"].get<long>() : 0; }
  static std::vector<json> since(const Result<json>& log, long seq) {
    std::vector<json> out;
    if (log)
      for (const auto& r : *log)
        if (r["seq"].get<long>() > seq) out.push_back(r);
    return out;
  }
};

SwitchBench* window() {
  static std::optional<SwitchBench> bench;
  static std::string failure;
  if (!bench) {
    bench.emplace();
    failure = bench->prepare();
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n%s\n", failure.c_str(), log_file_text().c_str());
    return nullptr;
  }
  return &*bench;
}

void BM_SwitchOneOf200OnAMovedDevice(benchmark::State& state) {
  auto* bench = window();
  if (!bench) return state.SkipWithError("the window could not be prepared");
  static bool on = true;
  for (auto _ : state) {
    const bool switched_on = on;
    on = !on;
    auto s = bench->switch_once(switched_on);
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    if (s.result.find("=true") == std::string::npos) return state.SkipWithError(("the switch failed: " + s.result).c_str());
    state.SetIterationTime(s.ms / 1000.0);
    state.counters["upserts"] = s.upserts;
    state.counters["links"] = s.links;
    state.counters["unlinks"] = s.unlinks;
    state.counters["args"] = s.args;
    state.counters["hub_refreshes"] = s.refreshes;
    state.counters["status_reads"] = s.status_reads;
    if (s.upserts > 0 || s.links + s.unlinks > 1 || s.args > 1 || s.refreshes > 1 || s.status_reads > 1)
      return state.SkipWithError(fmt::format("switch {} made upserts={} links={} unlinks={} args={} refreshes={} status reads={}", switched_on ? "on" : "off",
                                             s.upserts, s.links, s.unlinks, s.args, s.refreshes, s.status_reads)
                                     .c_str());
  }
}
BENCHMARK(BM_SwitchOneOf200OnAMovedDevice)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

}  // namespace
}  // namespace corvanta::testing
