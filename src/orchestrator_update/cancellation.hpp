// Cooperative cancellation of the tasks of one staging run: a flag that transfers poll, and
// waits that end as soon as it is raised, so that the first failure stops the rest promptly.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/clock.hpp"

namespace corvanta::orchestrator_update {

// A one-shot wake-up for one waiting coroutine: `fire` from any thread resumes the waiter on its
// own executor (at once when it fired before the wait began).
class Signal {
 public:
  void fire();
  bool fired() const;
  asio::awaitable<void> wait();

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  std::move_only_function<void()> resume_;
};

class Cancellation {
 public:
  // Raises the flag and ends every wait in `sleep_for`. Idempotent.
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Raises `other` too when this one is raised (at once when it already was), so that a run
  // with a cancellation of its own also ends when its caller's ends.
  void forward_to(const std::shared_ptr<Cancellation>& other);

  // Waits `d` on the clock, or until the flag is raised, whichever comes first. (The clock's
  // own sleep runs on to its end without anyone waiting for it.)
  asio::awaitable<void> sleep_for(Clock& clock, Clock::steady::duration d);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::vector<std::weak_ptr<Signal>> sleepers_;
  std::vector<std::weak_ptr<Cancellation>> forwards_;
};

}  // namespace corvanta::orchestrator_update
