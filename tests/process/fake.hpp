// Helpers for the process tests: the fake orchestrator's paths, a guard that leaves no fake
// behind, waits on files and exits, and a driver that runs blocking work in virtual time.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_handle.hpp"
#include "base/clock.hpp"
#include "orchestrator/process.hpp"
#include "platform/process_table.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::testing {

inline std::filesystem::path fake_orchestrator() { return CORVANTA_FAKE_ORCHESTRATOR; }
inline std::filesystem::path resources_build_dir() { return CORVANTA_RESOURCES_BUILD_DIR; }
inline std::filesystem::path packaged_orchestrator() {
  return resources_build_dir() / orchestrator::kPackagedOrchestrator;
}

// An application handle with folders of the test's choosing (an empty one counts as unknown).
class PathsApp final : public AppHandle {
 public:
  explicit PathsApp(AppPaths paths, Clock& clock = system_clock(), std::shared_ptr<Runtime> runtime = nullptr)
      : AppHandle(std::move(paths), clock, std::move(runtime)) {}
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
  void exit(int) override {}
  void restart() override {}
};

// Waits (real time) until `path` exists.
inline bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Waits (real time) until the process has exited, without collecting its status.
inline void wait_for_exit_uncollected(pid_t pid) {
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
}

// Whether a process (any, not only our children) is still alive; zombies are not.
inline bool alive(pid_t pid) {
  auto process = platform::read_process(static_cast<std::uint32_t>(pid));
  return process && process->alive();
}

inline bool wait_until_dead(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Owns a spawned fake: at the end of the test its whole group is killed and the leader collected.
class FakeGuard {
 public:
  explicit FakeGuard(orchestrator::OrchestratorChild child) : pid_(static_cast<pid_t>(child.pid())), child_(std::move(child)) {}
  ~FakeGuard() {
    ::kill(-pid_, SIGKILL);
    if (!child_) return;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      auto st = child_->try_wait();
      if (!st || st->has_value()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  FakeGuard(const FakeGuard&) = delete;
  FakeGuard& operator=(const FakeGuard&) = delete;

  orchestrator::OrchestratorChild& operator*() { return *child_; }
  orchestrator::OrchestratorChild* operator->() { return &*child_; }
  pid_t pid() const { return pid_; }
  // Hands the child over (the group is still killed at the end of the test).
  orchestrator::OrchestratorChild take() {
    auto c = std::move(*child_);
    child_.reset();
    return c;
  }

 private:
  pid_t pid_;
  std::optional<orchestrator::OrchestratorChild> child_;
};

// Runs `f` on its own thread and moves the virtual clock on whenever somebody sleeps on it,
// leaving real time for the processes to act between two steps.
template <typename F>
auto drive(VirtualClock& clock, F f) {
  auto done = std::async(std::launch::async, std::move(f));
  while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
    if (clock.sleepers() > 0) clock.advance_to_next();
  return done.get();
}

}  // namespace corvanta::testing
