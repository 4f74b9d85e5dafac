// The system-information line: one log line naming this run (its launch id), the application's
// and the orchestrator's versions, the operating system, the processor architecture, the host
// and the process. It is written at start, every 900 s, and right after each rotation of the
// live log (into the new file), after which the 900 s start again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/clock.hpp"

namespace corvanta {
class AppHandle;
}

namespace corvanta::jobs::system_info_log {

inline constexpr std::string_view log_target = "desktop::system_info_log";
inline constexpr std::chrono::seconds restate_period{900};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// launch_id (left out without the managed orchestrator id), desktop_app_version, sdk_version
// (only with an orchestrator version), os, os_version, arch, hostname, pid; read afresh.
Pairs system_info(const AppHandle& app, std::optional<std::string_view> orchestrator_version);

// "System Information: key=value key=value ...": a value that is empty or holds white space is
// written quoted and escaped.
std::string system_info_line(const Pairs& pairs);

// Writes the line, hooks the log's rotations and spawns the periodic restatement on the
// application's runtime. Never fails. `managed`: the application manages the orchestrator (the
// line then names the version it installs).
void start(AppHandle& app, bool managed);

// When the next periodic line is due; a rotation writes the line (soon after, from the
// runtime) and moves it 900 s ahead.
class Restatement {
 public:
  Restatement(Clock& clock, std::function<void()> write_line);
  void rotated();
  // The periodic task: writes the line whenever it comes due, for ever.
  static asio::awaitable<void> run(std::shared_ptr<Restatement> self);

 private:
  Clock& clock_;
  std::function<void()> write_line_;
  std::mutex mutex_;
  Clock::steady::time_point due_;
};

}  // namespace corvanta::jobs::system_info_log
