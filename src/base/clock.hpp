// The injectable clock: every wait and every time stamp of the core goes through one, so the
// supervisor, the scheduler, retries and back-offs can be tested in virtual time.
#pragma once

#include <chrono>

#include <asio/awaitable.hpp>

namespace corvanta {

class Clock {
 public:
  using steady = std::chrono::steady_clock;
  using wall_clock = std::chrono::system_clock;

  virtual ~Clock() = default;

  // Monotonic time, for durations and deadlines.
  virtual steady::time_point now() const = 0;
  // Wall time, for time stamps and calendars.
  virtual wall_clock::time_point wall() const = 0;
  // Suspends the calling coroutine; resumes on its own executor.
  virtual asio::awaitable<void> sleep_for(steady::duration d) = 0;
  // Blocks the calling thread (blocking-pool work only).
  virtual void sleep_blocking(steady::duration d) = 0;
};

// The real clock.
class SystemClock final : public Clock {
 public:
  steady::time_point now() const override { return steady::now(); }
  wall_clock::time_point wall() const override { return wall_clock::now(); }
  asio::awaitable<void> sleep_for(steady::duration d) override;
  void sleep_blocking(steady::duration d) override;
};

// The process-wide real clock.
Clock& system_clock();

}  // namespace corvanta
