// A clock whose time moves only when a test moves it. Coroutine sleeps and blocking sleeps
// wake when `advance` passes their deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/clock.hpp"

namespace corvanta::testing {

class VirtualClock final : public Clock {
 public:
  VirtualClock();

  steady::time_point now() const override;
  wall_clock::time_point wall() const override;
  asio::awaitable<void> sleep_for(steady::duration d) override;
  void sleep_blocking(steady::duration d) override;

  // Moves time forward, waking every sleeper whose deadline has come.
  void advance(steady::duration d);
  // Moves time to the earliest pending deadline (no-op when nobody sleeps); answers whether
  // anybody was woken.
  bool advance_to_next();
  void set_wall(wall_clock::time_point t);

  std::size_t sleepers() const;
  // Blocks (real time, bounded) until at least `n` sleepers wait. Answers false on time-out.
  bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The same for sleepers in `sleep_blocking` alone.
  bool wait_for_blocking_sleepers(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::optional<steady::time_point> next_deadline() const;

 private:
  struct Sleeper {
    steady::time_point deadline;
    std::move_only_function<void()> resume;  // coroutine sleeper: posts its completion
    std::shared_ptr<bool> woken;             // blocking sleeper
  };
  void wake_due_locked();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  steady::time_point now_;
  wall_clock::time_point wall_;
  std::vector<Sleeper> sleepers_;
};

}  // namespace corvanta::testing
