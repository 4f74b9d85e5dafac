// Parsing and writing a settings file of 1,000 entries, in both written forms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "orchestrator/env_file.hpp"

namespace {

namespace fs = std::filesystem;
using corvanta::orchestrator::EnvFile;
using corvanta::orchestrator::SettingsMap;

// Times turning settings entries into text and back, both in memory and through a real file. Each
// benchmark builds its input from the same generated entries before its loop, so only the one call
// inside the loop is measured. Both written forms, from EnvFile::render and
// serialise_settings_map, go through EnvFile::parse, which makes the two parse timings comparable.
// The file benchmarks work in a temporary folder that is removed when they return.
constexpr int kEntries = 1000;

// Values of the kinds a settings file holds: flags, numbers, addresses, paths with blanks,
// lists, texts that need escapes.
EnvFile::Entries sample_entries() {
  EnvFile::Entries entries;
  for (int i = 0; i < kEntries; ++i) {
    // Four padded digits cover 0 to 999, so each name is distinct and all have the same length.
    std::string name = fmt::format("CORVANTA_SETTING_{:04}", i);
    std::string value;
    // The remainder picks the kind: 7 gives case 1 and "259", while 12 gives case 0 and "true" but
    // 6 gives "false".
    switch (i % 6) {
      case 0: value = (i % 12 == 0) ? "true" : "false"; break;
      case 1: value = std::to_string(i * 37); break;
      case 2: value = fmt::format("https://service-{}.example.test/api/v1", i); break;
      case 3: value = fmt::format("/Users/someone/Library/Application Support/Corvanta/cache {}", i); break;
      case 4: value = fmt::format("https://a.example.test,https://b.example.test,{}", i); break;
      case 5: value = fmt::format("it's \"quoted\"\twith $VARS and \\ back\\slashes {}", i); break;
    }
    entries.emplace(std::move(name), std::move(value));
  }
  return entries;
}

struct Folder {
  fs::path path;
  Folder() {
    // mkdtemp replaces the X's in place, so it needs a writable string, and path is taken from it
    // only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "corvanta-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~Folder() {
    // With an error code, remove_all reports a failed removal without throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void BM_ParseText(benchmark::State& state) {
  const std::string text = EnvFile::render(sample_entries()).value();
  for (auto _ : state) benchmark::DoNotOptimize(EnvFile::parse(text));
  // Total bytes over all iterations, from which the library derives a throughput beside the time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseText);

void BM_ReadFile(benchmark::State& state) {
  Folder folder;
  EnvFile file(folder.path / "orchestrator.cfg", sample_entries());
  // The file has to be on disk before the loop, which only reads it.
  if (!file.write()) throw std::runtime_error("cannot write the sample file");
  for (auto _ : state) benchmark::DoNotOptimize(EnvFile::read(file.path()));
}
BENCHMARK(BM_ReadFile);

void BM_RenderText(benchmark::State& state) {
  const auto entries = sample_entries();
  for (auto _ : state) benchmark::DoNotOptimize(EnvFile::render(entries));
}
BENCHMARK(BM_RenderText);

// The whole write: render, temporary file, flush to disk, rename.
void BM_WriteFile(benchmark::State& state) {
  Folder folder;
  EnvFile file(folder.path / "orchestrator.cfg", sample_entries());
  for (auto _ : state)
    if (!file.write()) state.SkipWithError("write failed");
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMicrosecond);

void BM_SerialiseSettingsMap(benchmark::State& state) {
  auto entries = sample_entries();
  SettingsMap map;
  for (auto& [k, v] : entries) map.emplace(k, v);
  for (auto _ : state) benchmark::DoNotOptimize(corvanta::orchestrator::serialise_settings_map(map));
}
BENCHMARK(BM_SerialiseSettingsMap);

void BM_ParseSettingsMapForm(benchmark::State& state) {
  auto entries = sample_entries();
  SettingsMap map(entries.begin(), entries.end());
  const std::string text = corvanta::orchestrator::serialise_settings_map(map).value();
  for (auto _ : state) benchmark::DoNotOptimize(EnvFile::parse(text));
}
BENCHMARK(BM_ParseSettingsMapForm);

}  // namespace
