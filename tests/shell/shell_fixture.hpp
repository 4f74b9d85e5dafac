// What the shell's headless tests share: an application handle with a real runtime, a window
// that records what is done to it, and calls whose answers can be awaited.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "shell/command_table.hpp"
#include "support/command_calls.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::shell::testing {


class ShellTest : public ::testing::Test {
 protected:
  ShellTest() : runtime_(std::make_shared<Runtime>(2, 2)), app_(dir_.path(), clock_, runtime_) {}
  ~ShellTest() override { runtime_->shutdown(); }

  Invocation call(std::string command, nlohmann::json args = nlohmann::json::object(),
                  std::shared_ptr<CallerWindow> window = nullptr, std::string page = "corvanta://localhost/") {
    Invocation c;
    c.command = std::move(command);
    c.args = std::move(args);
    c.window = window ? std::move(window) : main_window_;
    c.page = std::move(page);
    c.respond = answers_.responder();
    return c;
  }

  corvanta::testing::TempDir dir_;
  std::shared_ptr<Runtime> runtime_;
  // Goes before the runtime: the sleepers it still keeps are handed back to the runtime's queue.
  corvanta::testing::VirtualClock clock_;
  corvanta::testing::RecordingAppHandle app_;
  std::shared_ptr<FakeWindow> main_window_ = std::make_shared<FakeWindow>("main");
  Answers answers_;
};

}  // namespace corvanta::shell::testing
