// Calls of native commands as tests make them: a window that records what is done to it, and the
// answers of calls, awaited one by one with the threads they came from.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/command_table.hpp"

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
  std::optional<Answer> wait(std::size_t n = 1, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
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

}  // namespace corvanta::shell::testing
