// A 2,000-feature schema on the dataset page of the real window (run it inside a desktop
// session: tests/support/with-display.sh build/bench/bench_shell_dataset_schema):
//
// - decode and first page: from the moment the schema's last bytes reach the page (the HTTP
//   plugin's final body read answered) until the schema table's first page has been painted
//   (the frame after its first row is in the document): MessagePack decoding, the YAML-ready
//   document, the summary and the table's first 10 rows; goal: within 200 ms. This is the
//   iteration time;
// - open to first page (counter `open_ms`): from the in-page navigation to the dataset page until
//   the same paint, with the hub record and the schema fetched from the fixture server over
//   loopback in between.
//
// Each iteration opens another dataset whose record points at its own signed copy of the
// schema, so no read is answered from the page's cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/ui_fixture_server.hpp"
#include "support/webdriver.hpp"
#include "tools/signed_in_window.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using corvanta::testing::ProgramSession;
using corvanta::testing::UiFixtureServer;

namespace {

constexpr int kFeatures = 2000;
constexpr int kDatasets = 30;

// Marks the schema body's last read and the first painted row, then opens the page.
constexpr const char* kOpenAndTime = R"(
  const [path, firstRow] = [arguments[0], arguments[1]];
  const done = arguments[arguments.length - 1];
  const t = { opened: performance.now(), bodyDone: null };
  const ids = new Map();  // invoke id -> what it is
  const rids = new Set();
  const onInvoke = (event) => {
    const call = JSON.parse(event.detail);
    if (call.cmd === 'plugin:http|fetch' && String(call.args?.url ?? '').includes('/storage/schemas/')) ids.set(call.id, 'fetch');
    else if (call.cmd === 'plugin:http|fetch_send' && rids.has(call.args?.rid)) ids.set(call.id, 'send');
    else if (call.cmd === 'plugin:http|fetch_read_body' && rids.has(call.args?.rid)) ids.set(call.id, 'read');
  };
  const onReply = (event) => {
    const reply = JSON.parse(event.detail);
    const kind = ids.get(reply.id);
    if (!kind) return;
    ids.delete(reply.id);
    const ok = reply.result?.ok;
    if (kind === 'fetch') rids.add(ok);
    else if (kind === 'send' && ok) rids.add(ok.rid);
    else if (kind === 'read' && (ok === null || ok === undefined)) t.bodyDone = performance.now();
  };
  document.addEventListener('corvanta:invoke', onInvoke, true);
  document.addEventListener('corvanta:reply', onReply, true);
  const finish = (outcome) => {
    observer.disconnect();
    document.removeEventListener('corvanta:invoke', onInvoke, true);
    document.removeEventListener('corvanta:reply', onReply, true);
    done(outcome);
  };
  const shown = () => {
    const tab = document.querySelector('[data-testid="schema-tab"]');
    return tab && Array.from(tab.querySelectorAll('td')).some((cell) => cell.textContent === firstRow);
  };
  const observer = new MutationObserver(() => {
    if (!shown()) return;
    observer.disconnect();
    requestAnimationFrame(() => {
      const painted = performance.now();
      finish({ open: painted - t.opened, decodeAndShow: t.bodyDone === null ? null : painted - t.bodyDone });
    });
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  setTimeout(() => finish({ error: 'no schema row within 20 s: ' + document.body.innerText.slice(0, 400) }), 20000);
  window.history.pushState({}, '', path);
  window.dispatchEvent(new PopStateEvent('popstate'));
)";

struct Run {
  corvanta::testing::TempDir dir;
  std::unique_ptr<UiFixtureServer> server;
  std::unique_ptr<ProgramSession> session;
  std::string user;
  int next = 0;
  std::string error;
};
Run* run = nullptr;

// The fixture hub with `kDatasets` records, each pointing at its own copy of the schema; the
// program signed in on its projects page.
bool prepare(Run& r) {
  auto server = UiFixtureServer::start(r.dir / "fixture");
  if (!server) return r.error = server.error().message(), false;
  r.server = std::move(*server);

  json features = json::array();
  for (int i = 0; i < kFeatures; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "feature_%04d", i);
    const char* types[] = {"text", "continuous", "categorical", "image"};
    features.push_back({{"featureName", name}, {"description", std::string("Measurement ") + name + " of the visit"},
                        {"dtype", i % 4 == 1 ? "float64" : "str"}, {"semanticType", types[i % 4]}});
  }
  auto records = r.server->control("GET", "datasets");
  if (!records || (*records)["records"].empty()) return r.error = "the fixture hub has no records", false;
  r.user = (*records)["records"][0]["podOwner"].get<std::string>();
  json list = json::array();
  for (int i = 0; i < kDatasets; ++i) {
    const std::string name = "bench-schema-" + std::to_string(i);
    auto stored = r.server->control("POST", "dataset-page/schemas", {{"key", name}, {"features", features}, {"records", 125000}});
    if (!stored) return r.error = stored.error().message(), false;
    list.push_back({{"name", name}, {"podDisplayName", "Schema " + std::to_string(i)}, {"isOnline", true}, {"state", "ACTIVE"},
                    {"schemaDownloadUrl", r.server->https_origin() + (*stored)["url"].get<std::string>().substr(r.server->http_origin().size())}});
  }
  if (auto set = r.server->control("POST", "datasets", {{"records", list}}); !set) return r.error = set.error().message(), false;

  r.session = corvanta::bench::start_signed_in(*r.server, r.dir.path());
  if (!r.session) return r.error = "the program could not be signed in", false;
  if (auto t = r.session->driver().set_timeouts(30s, 0ms, 30s); !t) return r.error = t.error().message(), false;
  return true;
}

void BM_SchemaDecodeAndFirstPage(benchmark::State& state) {
  if (!run || !run->error.empty()) {
    state.SkipWithError(run ? run->error.c_str() : "not prepared");
    return;
  }
  double open_total = 0;
  int iterations = 0;
  for (auto _ : state) {
    if (run->next >= kDatasets) {
      state.SkipWithError("more iterations than prepared datasets");
      break;
    }
    const std::string path = "/" + run->user + "/datasets/bench-schema-" + std::to_string(run->next++);
    auto timed = run->session->driver().execute_async(kOpenAndTime, json::array({path, "feature_0000"}));
    if (!timed || timed->contains("error") || (*timed)["decodeAndShow"].is_null()) {
      state.SkipWithError((timed ? timed->dump() : timed.error().message()).c_str());
      break;
    }
    state.SetIterationTime((*timed)["decodeAndShow"].get<double>() / 1000.0);
    open_total += (*timed)["open"].get<double>();
    ++iterations;
    // Away again, so the next open mounts the page afresh.
    (void)run->session->driver().execute("window.history.pushState({}, '', '/datasets'); window.dispatchEvent(new PopStateEvent('popstate')); return true;");
    std::this_thread::sleep_for(300ms);
  }
  if (iterations) state.counters["open_ms"] = open_total / iterations;
  state.counters["features"] = kFeatures;
}
BENCHMARK(BM_SchemaDecodeAndFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (!corvanta::bench::display_open()) return 2;
  benchmark::Initialize(&argc, argv);
  Run r;
  run = &r;
  if (!prepare(r)) std::fprintf(stderr, "bench: %s\n", r.error.c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  run = nullptr;
  return r.error.empty() ? 0 : 1;
}
