// Model weights compressed by the page in the real window (run it in a desktop session with its
// own network namespace, as the real-window cases run:
// tests/ui_e2e/launcher build/bench/bench_shell_models [--benchmark_...]).
//
// The program signs in at the fixture server with the weights compression on and opens the
// create-model page; the form gets a model's code and 100 MiB of weights-like data (float32
// values of a random walk) on its file inputs, as a user picks them, and "Create model" is
// pressed. The page uploads the code, then reads and compresses the weights (Zstandard level 3,
// 4 MiB frames, the bundled WebAssembly compressor) and sends the weights request. The fixture
// hub answers that request without an upload address, so the page stops there: the upload of
// the compressed file through the HTTP plugin is not what is measured.
//
// Reported:
// - the time from the code upload's arrival at storage to the weights request's arrival at the
//   hub (reading the file and compressing it, within a few milliseconds of loopback answers), as
//   the iteration time and as `page_MBps` (MB = 10^6 bytes of input a second);
// - `zstd_MBps`: the same file through `zstd -3 -T1` (the best of three runs), for comparison;
// - `ratio`: input bytes over the compressed size the page told the hub;
// - `web_peak_growth_MB`: the web process's (WebKitWebProcess) peak resident size (VmHWM) after
//   the run less its resident size before it; the peak is reset before each run through
//   /proc/<pid>/clear_refs.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "../tests/ui_e2e/model_create_window.hpp"
#include "procfs.hpp"
#include "window_bench.hpp"

namespace corvanta::testing {
namespace {

constexpr std::size_t kWeightsBytes = 100u * 1024 * 1024;

// The first process below `root` whose name starts with `prefix`, or -1.
pid_t descendant_named(pid_t root, std::string_view prefix) {
  std::vector<pid_t> all{root};
  for (std::size_t i = 0; i < all.size(); ++i)
    for (pid_t child : bench::children_of(all[i])) {
      if (bench::comm(child).starts_with(prefix)) return child;
      all.push_back(child);
    }
  return -1;
}

// Kilobytes of a field of /proc/<pid>/status ("VmRSS", "VmHWM").
long status_kb(pid_t pid, std::string_view field) {
  std::istringstream in(bench::read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Milliseconds since the epoch of the fixture server's ISO time ("2026-12-27T09:30:00.123Z").
double iso_ms(const std::string& text) {
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
    return -1;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return double(timegm(&tm)) * 1000.0 + ms;
}

// Seconds of the best of three runs of the reference compressor on the file.
double reference_seconds(const fs::path& file) {
  const std::string command = "zstd -3 -T1 -q -c '" + file.string() + "' > /dev/null";
  double best = -1;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best < 0 || took < best) best = took;
  }
  return best;
}

class CompressBench final : public ModelCreateWindow {
 public:
  void TestBody() override {}

  fs::path code_;
  fs::path weights_;
  pid_t web_ = -1;
  int runs_ = 0;

  std::string prepare() {
    SetUp();
    if (HasFatalFailure()) return "the window did not start";
    code_ = scratch_.path() / "model.py";
    write_text(code_, "import torch\nprint('weights')\n");
    weights_ = scratch_.path() / "weights.bin";
    if (!write_weights_like(weights_, kWeightsBytes)) return "the weights file could not be written";
    if (!sign_in_compressing()) return "the sign-in failed";
    // The weights request is answered without an upload address: the page stops after it.
    auto scripted = server_->control("POST", "script",
                                     {{"method", "PUT"}, {"path", "/hub/api/models"}, {"status", 200}, {"body", {{"success", true}}}, {"times", 1000}});
    if (!scripted) return scripted.error().message();
    pid_t program = -1;
    for (pid_t child : bench::children_of(session_->driver().pid()))
      if (bench::comm(child).starts_with("corvanta")) program = child;
    web_ = program < 0 ? -1 : descendant_named(program, "WebKitWebProces");
    if (web_ < 0) return "no web process found below the program";
    return {};
  }

  struct Run {
    double seconds = 0;
    double compressed = 0;
    double growth_kb = 0;
    std::string error;
  };

  Run compress_once() {
    Run r;
    const std::string name = "bench-model-" + std::to_string(++runs_);
    // A fresh form: the list first, so that the create page mounts anew.
    if (auto opened = open_in_app("/models"); !opened) return r.error = opened.error().message(), r;
    if (auto filled = fill_create_form(name, code_, weights_); !filled) return r.error = filled.error().message(), r;

    std::ofstream("/proc/" + std::to_string(web_) + "/clear_refs") << "5";
    const long before = status_kb(web_, "VmRSS");
    if (auto pressed = press_create(); !pressed) return r.error = pressed.error().message(), r;
    auto put = wait_for_requests("hub", [](const json& q) { return q["method"] == "PUT" && q["path"] == "/hub/api/models"; }, std::size_t(runs_), 300s);
    if (put.size() < std::size_t(runs_)) return r.error = "the weights request never came", r;
    auto code_uploads = requests_where("storage", [](const json& q) { return q["method"] == "POST" && q["path"] == "/storage/models"; });
    if (code_uploads.size() < std::size_t(runs_)) return r.error = "the code upload never came", r;
    if (auto ended = wait_for_text("There was an error uploading the model weights: the hub gave no upload address"); !ended)
      return r.error = ended.error().message(), r;
    r.growth_kb = double(status_kb(web_, "VmHWM") - before);
    r.seconds = (iso_ms(put.back()["time"]) - iso_ms(code_uploads.back()["time"])) / 1000.0;
    auto body = json::parse(put.back()["body"].get<std::string>(), nullptr, false);
    if (body.is_discarded() || !body.contains("weightSize")) return r.error = "the weights request carried no size: " + put.back().dump(), r;
    r.compressed = body["weightSize"].get<double>();
    if (!body["weightFileName"].get<std::string>().ends_with(".zst")) return r.error = "the weights were sent uncompressed", r;
    if (r.seconds <= 0) return r.error = "the requests' times are out of order", r;
    return r;
  }
};

void BM_PageCompresses100MiBOfWeights(benchmark::State& state) {
  auto* bench = prepared_window<CompressBench>();
  if (!bench) return state.SkipWithError("the window could not be prepared");
  const double reference = reference_seconds(bench->weights_);
  if (reference <= 0) return state.SkipWithError("zstd -3 -T1 did not run");
  double worst_growth = 0, seconds = 0, compressed = 0;
  int runs = 0;
  for (auto _ : state) {
    auto run = bench->compress_once();
    if (!run.error.empty()) return state.SkipWithError(run.error.c_str());
    state.SetIterationTime(run.seconds);
    worst_growth = std::max(worst_growth, run.growth_kb);
    seconds += run.seconds;
    compressed += run.compressed;
    ++runs;
  }
  state.counters["page_MBps"] = double(kWeightsBytes) * runs / 1e6 / seconds;
  state.counters["ratio"] = double(kWeightsBytes) * runs / compressed;
  state.counters["zstd_MBps"] = double(kWeightsBytes) / 1e6 / reference;
  state.counters["web_peak_growth_MB"] = worst_growth / 1024.0;
}
BENCHMARK(BM_PageCompresses100MiBOfWeights)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvanta::testing
