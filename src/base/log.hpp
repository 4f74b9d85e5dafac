// The logging facade. Every module logs under its module path as target
// (`desktop`, `desktop::supervisor`, `desktop::orchestrator::config`); lines read
//   [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message
// in local time (UTC when the local offset cannot be found). Behind it stands spdlog with the
// product's own sinks: the rotating `Corvanta.log`, standard output, and capture sinks for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace corvanta::log {

enum class Level { trace, debug, info, warn, error };

std::string_view level_name(Level level);  // "TRACE" ... "ERROR"

struct FileOptions {
  std::filesystem::path dir;
  std::string stem = "Corvanta";         // live file <stem>.log, rotations <stem>_<time>.log
  std::uint64_t max_bytes = 104'857'600;  // rotate before a write takes a non-empty file past this
  std::size_t keep = 3;                   // rotated files kept beside the live one
};

struct Options {
  std::optional<FileOptions> file;
  bool to_stdout = true;
  // Source of the time stamps; tests inject one. Defaults to the system clock.
  std::function<std::chrono::system_clock::time_point()> wall_clock;
};

// (Re)configures the destinations. Lines written before the first call go to capture sinks only.
void init(const Options& options);
// Flushes and closes the destinations (capture sinks stay).
void shutdown();
// Forces buffered lines out.
void flush();

// Called after each rotation of the live file, on the writing thread, with no log lock held.
// (The system-information log re-logs its line there.)
void on_rotation(std::function<void()> callback);

// Targets of the HTTP client libraries log at info and above; every other target at every level.
bool enabled(Level level, std::string_view target);

// The exact line (without the line break) for a time stamp.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when);

void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::error, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::debug, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::trace, target, f, std::forward<Args>(args)...);
}

// A record as a capture sink keeps it.
struct Record {
  Level level;
  std::string target;
  std::string message;
  std::string line;  // the formatted line
};

// Collects every line while it lives (tests assert on it). Thread-safe.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Messages of one target (all targets when empty), in order.
  std::vector<std::string> messages(std::string_view target = {}) const;
  bool contains(std::string_view needle) const;  // in any formatted line
  // Blocks (real time) until a line containing `needle` arrives or the time-out passes.
  bool wait_for(std::string_view needle, std::chrono::milliseconds timeout) const;
  void clear();

  void add(Record record);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::vector<Record> records_;
};

}  // namespace corvanta::log
