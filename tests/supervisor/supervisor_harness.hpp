// A supervisor on the real runtime, with doubles for its collaborators and a virtual clock
// that moves only while the supervisor's task sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator/supervisor.hpp"
#include "support/fake_supervisor_services.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::orchestrator {
// Readable failures.
inline void PrintTo(const ExitReport& r, std::ostream* os) {
  *os << to_json_text(SupervisorEvent{SupervisorState::Starting{}, 0, r});
}
}  // namespace corvanta::orchestrator

namespace corvanta::testing {

using namespace std::chrono_literals;
using orchestrator::ExitReport;
using orchestrator::RestartReason;
using orchestrator::SupervisorHandle;
using State = orchestrator::SupervisorState;

class SupervisorTest : public ::testing::Test {
 protected:
  SupervisorTest() {
    write_text(installed, "#!/bin/sh\n");
    fakes.install->set_installed_path(installed);
  }

  void TearDown() override {
    finish();
    runtime->shutdown();
  }

  SupervisorHandle& start(SettingsMap settings = {{"GIVEN", "at start"}}) {
    supervisor = SupervisorHandle::start(app, std::move(settings), fakes.services());
    return *supervisor;
  }

  SupervisorHandle& start_unmanaged() {
    supervisor = SupervisorHandle::unmanaged(app, fakes.services());
    return *supervisor;
  }

  // Moves virtual time one wake at a time, each time only once nothing but sleepers is left
  // to run, until `done` holds. False when it never did within `limit` of virtual time.
  bool run_until(const std::function<bool()>& done, Clock::steady::duration limit = 2h) {
    const auto deadline = clock.now() + limit;
    for (;;) {
      if (!clock.wait_for_sleepers(1, 5s)) return done();
      if (done()) return true;
      if (clock.now() >= deadline) return false;
      clock.advance_to_next();
    }
  }

  // Runs for `d` of virtual time.
  void run_for(Clock::steady::duration d) {
    const auto until = clock.now() + d;
    run_until([&] { return clock.now() >= until; }, d + 1s);
  }

  bool running_pid(std::uint32_t pid) {
    return supervisor->snapshot().state == State(State::Running{pid});
  }

  bool in_state(const State& s) { return supervisor->snapshot().state == s; }

  // The states published so far, as JSON texts.
  std::vector<std::string> published() const {
    std::vector<std::string> out;
    for (const auto& p : app.payloads(orchestrator::supervisor_state_event)) out.push_back(p.at("state").dump());
    return out;
  }

  static std::string json(const State& s) { return nlohmann::json(nlohmann::ordered_json(s)).dump(); }

  nlohmann::json last_event() const {
    auto all = app.payloads(orchestrator::supervisor_state_event);
    return all.empty() ? nlohmann::json() : all.back();
  }

  // Calls stop_blocking on another thread (it may wait in virtual time) and moves the clock
  // until it has returned.
  void stop_blocking_in_virtual_time() {
    auto stopping = start_stop_blocking();
    finish_in_virtual_time(stopping);
  }
  std::future<void> start_stop_blocking() {
    return std::async(std::launch::async, [this] { supervisor->stop_blocking(); });
  }
  // Moves time on until a started stop_blocking returns.
  void finish_in_virtual_time(std::future<void>& stopping) {
    const auto real_deadline = std::chrono::steady_clock::now() + 20s;
    while (stopping.wait_for(1ms) != std::future_status::ready) {
      ASSERT_LT(std::chrono::steady_clock::now(), real_deadline) << "stop_blocking did not return";
      clock.advance_to_next();
    }
    stopping.get();
  }

  // Whether the supervisor's task has ended (it holds the only other reference to the core).
  bool task_ended() {
    const auto real_deadline = std::chrono::steady_clock::now() + 10s;
    while (supervisor->core().use_count() > 1) {
      if (std::chrono::steady_clock::now() > real_deadline) return false;
      clock.advance_to_next();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Shuts the supervisor down the way the program does, lets its task end, and checks that
  // no fake orchestrator was left running.
  void finish() {
    if (!supervisor) return;
    stop_blocking_in_virtual_time();
    EXPECT_TRUE(task_ended()) << "the supervisor's task did not end after stop_blocking";
    EXPECT_EQ(fakes.processes->still_running(), 0u) << "an orchestrator was left running";
    supervisor.reset();
  }

  TempDir dir;
  VirtualClock clock;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 2);
  RecordingAppHandle app{dir.path(), clock, runtime};
  log::Capture logs;
  FakeSupervisorServices fakes{clock};
  // The managed road's orchestrator; present, so a relaunch can reuse the last launch.
  std::filesystem::path installed = dir / "orchestrator/corvanta_orchestrator";
  std::optional<SupervisorHandle> supervisor;
};

}  // namespace corvanta::testing
