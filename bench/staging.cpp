// Staging a 300 MB install of 2,000 files of which half are unchanged, against the HTTPS test
// update server: the whole run, the hashing of the install in use next to `sha256sum` run in
// parallel over the same files, and the bytes fetched next to the full archive's size.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "orchestrator_update/manifest.hpp"
#include "orchestrator_update/staging.hpp"
#include "orchestrator_update/update_client.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "support/update_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace ou = corvanta::orchestrator_update;
using corvanta::testing::UpdateFixture;

constexpr std::size_t kFiles = 2000;
constexpr std::uint64_t kTotalBytes = 300ull << 20;

// File content that compresses about as well as program files do (about 2:1).
std::string content(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; i += 64) {
    bool noise = (random() & 1) != 0;
    for (std::size_t k = i; k < std::min(size, i + 64); ++k) s[k] = noise ? static_cast<char>(random()) : static_cast<char>(k / 64);
  }
  return s;
}

// Sizes from a few bytes to several MB, summing to 300 MB.
std::vector<std::size_t> file_sizes() {
  std::mt19937 random(42);
  std::vector<double> weights(kFiles);
  double sum = 0;
  for (auto& w : weights) {
    w = std::exp(std::normal_distribution<double>(0.0, 1.6)(random));
    sum += w;
  }
  std::vector<std::size_t> sizes(kFiles);
  for (std::size_t i = 0; i < kFiles; ++i) sizes[i] = std::max<std::size_t>(1, static_cast<std::size_t>(weights[i] / sum * kTotalBytes));
  return sizes;
}

std::string name_of(std::size_t i) {
  return fmt::format("lib/pkg{:02}/module{:04}.{}", i % 37, i, i % 3 == 0 ? "dll" : i % 3 == 1 ? "pyd" : "dat");
}

// Everything the benchmarks share, built once: the install in use (version 1) with its stored
// manifest, version 2 (every odd file changed) published on the update server.
struct World {
  World() {
    auto sizes = file_sizes();
    std::map<std::string, std::string> v1, v2;
    for (std::size_t i = 0; i < kFiles; ++i) {
      auto name = i == 0 ? std::string("corvanta_orchestrator.exe") : name_of(i);
      v1[name] = content(sizes[i], static_cast<std::uint32_t>(i));
      v2[name] = i % 2 == 1 ? content(sizes[i], static_cast<std::uint32_t>(i + 100'000)) : v1[name];
    }
    corvanta::testing::write_tree(dir / "v1", v1);
    corvanta::testing::write_tree(dir / "v2", v2);
    corvanta::testing::UpdateFixtureOptions options{.chunk_threshold = 64 * 1024, .files_per_chunk = 32};
    auto old_fixture = corvanta::testing::build_update_fixture(dir / "v1", options);
    options.version = "15.4.0";
    fixture = corvanta::testing::build_update_fixture(dir / "v2", options);
    fs::create_directories(base);
    fs::rename(dir / "v1", base / "orchestrator");
    corvanta::testing::write_text(ou::stored_manifest_path(base / "orchestrator"), *ou::manifest_to_json(old_fixture.manifest));
    for (const auto& [key, bytes] : fixture.objects) server.put("/objects/" + key + ".zst", bytes);
    client = std::make_shared<ou::UpdateClient>(corvanta::system_clock(), ou::UpdateClient::Options{.ca_file = server.ca_file()});
    for (const auto& [name, data] : v1) {
      install_bytes += data.size();
      if (v2.at(name) == data) {
        unchanged.push_back(base / "orchestrator" / name);
        unchanged_bytes += data.size();
      }
    }
  }

  ou::InstallContext context() {
    return {.objects_url = server.url("/objects"),
            .base_dir = base,
            .current_install = base / "orchestrator",
            .client = client,
            .download_progress = {},
            .check_progress = {},
            .os = ou::TargetOs::Windows,
            .blocking = &runtime.blocking_pool()};
  }

  corvanta::testing::TempDir dir;
  fs::path base = dir / "base";
  UpdateFixture fixture;
  corvanta::testing::UpdateServer server;
  corvanta::Runtime runtime{4, 8};
  std::shared_ptr<ou::UpdateClient> client;
  std::uint64_t install_bytes = 0;
  std::vector<fs::path> unchanged;  // the files the scan hashes
  std::uint64_t unchanged_bytes = 0;
};

World& world() {
  static World w;
  return w;
}

void BM_StageHalfUnchanged(benchmark::State& state) {
  auto& w = world();
  std::uint64_t fetched_compressed = 0, reused = 0, fetched_objects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(w.base / "update-staging");  // every run downloads what it needs
    state.ResumeTiming();
    auto staged = asio::co_spawn(w.runtime.executor(), ou::stage_into(w.fixture.manifest, w.context(), ""), asio::use_future).get();
    if (!staged) {
      state.SkipWithError(staged.error().message().c_str());
      return;
    }
    reused = staged->reused_files;
    fetched_objects = staged->fetched_objects;
    fetched_compressed = 0;
    for (const auto& entry : fs::directory_iterator(w.base / "update-staging")) fetched_compressed += entry.file_size();
  }
  state.counters["files"] = static_cast<double>(w.fixture.manifest.files.size());
  state.counters["reused_files"] = static_cast<double>(reused);
  state.counters["fetched_objects"] = static_cast<double>(fetched_objects);
  state.counters["fetched_MB"] = static_cast<double>(fetched_compressed) / 1e6;
  state.counters["archive_MB"] = static_cast<double>(w.fixture.archive.size()) / 1e6;
  state.counters["fetched_vs_archive"] = static_cast<double>(fetched_compressed) / static_cast<double>(w.fixture.archive.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.install_bytes));
}
BENCHMARK(BM_StageHalfUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The scan alone: every file of the install in use whose length fits is hashed.
void BM_HashCurrentInstall(benchmark::State& state) {
  auto& w = world();
  auto stored = ou::read_stored_manifest(w.base / "orchestrator");
  const auto threads = ou::hashing_threads(std::thread::hardware_concurrency());
  std::size_t reusable = 0;
  for (auto _ : state) {
    auto map = ou::reusable_files(w.fixture.manifest, w.base / "orchestrator", stored, {}, ou::TargetOs::Windows,
                                  corvanta::system_clock(), threads);
    reusable = map.size();
  }
  state.counters["threads"] = threads;
  state.counters["reusable"] = static_cast<double>(reusable);
  // Candidates are the unchanged half: the changed files have other hashes.
  state.counters["hashed_MB"] = static_cast<double>(w.unchanged_bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.unchanged_bytes));
}
BENCHMARK(BM_HashCurrentInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same files through `sha256sum`, as many processes at once as the scan has threads.
void BM_Sha256sumParallel(benchmark::State& state) {
  auto& w = world();
  const auto threads = ou::hashing_threads(std::thread::hardware_concurrency());
  auto list = w.dir / "unchanged.list";
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& path : w.unchanged) out << path.string() << '\0';
  }
  auto command = fmt::format("xargs -0 -P {} -n 16 sha256sum < '{}' > /dev/null", threads, list.string());
  for (auto _ : state) {
    int status = std::system(command.c_str());
    if (status != 0) {
      state.SkipWithError("sha256sum failed");
      return;
    }
  }
  state.counters["threads"] = threads;
  state.counters["hashed_MB"] = static_cast<double>(w.unchanged_bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.unchanged_bytes));
}
BENCHMARK(BM_Sha256sumParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
