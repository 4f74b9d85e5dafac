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
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::shell::testing {

class FakeWindow final : public CallerWindow {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Status show() override {
    calls.push_back("show");
    return show_result;
  }
  Status set_focus() override {
    calls.push_back("focus");
    return focus_result;
  }

  Status show_result;
  Status focus_result;
  std::vector<std::string> calls;

 private:
  std::string label_;
};

// Collects the answers of calls and the threads they came from.
class Answers {
 public:
  Responder responder() {
    return Responder([this](Answer answer) {
      std::lock_guard g(mutex_);
      answers_.push_back(std::move(answer));
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    });
  }
  // Waits (real time, bounded) for the n-th answer, counted from 1.
  std::optional<Answer> wait(std::size_t n = 1, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock g(mutex_);
    if (!changed_.wait_for(g, timeout, [&] { return answers_.size() >= n; })) return std::nullopt;
    return answers_[n - 1];
  }
  std::size_t count() {
    std::lock_guard g(mutex_);
    return answers_.size();
  }
  std::thread::id thread(std::size_t n = 1) {
    std::lock_guard g(mutex_);
    return threads_.at(n - 1);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
  std::vector<std::thread::id> threads_;
};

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
  corvanta::testing::VirtualClock clock_;
  std::shared_ptr<Runtime> runtime_;
  corvanta::testing::RecordingAppHandle app_;
  std::shared_ptr<FakeWindow> main_window_ = std::make_shared<FakeWindow>("main");
  Answers answers_;
};

}  // namespace corvanta::shell::testing
