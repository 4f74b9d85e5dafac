/*
 * Keeps a steady and a wall time that stand still until a caller moves them, and a list of
 * sleepers ordered by arrival. A sleep with a positive duration adds an entry with its absolute
 * deadline; moving the steady time then removes the entries that have come due and wakes their
 * owners. One mutex guards both times and the list, and one condition variable serves both the
 * blocked sleepers and the callers waiting for sleepers to appear, so a test can wait for a sleep
 * to be registered before it advances.
 */
#include "support/virtual_clock.hpp"

#include <algorithm>

#include <asio/post.hpp>
#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace corvanta::testing {

VirtualClock::VirtualClock()
    : now_(steady::time_point{} + std::chrono::hours(1000)),
      wall_(wall_clock::time_point{} + std::chrono::seconds(1'798'000'000)) {}

Clock::steady::time_point VirtualClock::now() const {
  std::lock_guard g(mutex_);
  return now_;
}

Clock::wall_clock::time_point VirtualClock::wall() const {
  std::lock_guard g(mutex_);
  return wall_;
}

asio::awaitable<void> VirtualClock::sleep_for(steady::duration d) {
  if (d <= steady::duration::zero()) co_return;
  // The sleeper keeps the coroutine's completion handler; `advance` posts it to the
  // coroutine's own executor. (Waking through a timer would race: the wake may run on another
  // thread while the coroutine is still starting its wait on that timer.)
  // Once the lock is released the coroutine may be woken, run to its end on another thread and
  // free its frame, where this initiation lives: nothing of it may be touched after that.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this, d](auto handler) {
        auto resume = [h = std::move(handler)]() mutable {
          auto ex = asio::get_associated_executor(h);
          // Posting queues the handler instead of running it here, because `wake_due_locked` calls
          // this with `mutex_` held and a coroutine resumed inline would deadlock on its next call
          // to the clock.
          asio::post(ex, std::move(h));
        };
        std::lock_guard g(mutex_);
        sleepers_.push_back({now_ + d, std::move(resume), nullptr});
        changed_.notify_all();
      },
      asio::use_awaitable);
}

void VirtualClock::sleep_blocking(steady::duration d) {
  auto woken = std::make_shared<bool>(false);
  std::unique_lock lock(mutex_);
  if (d <= steady::duration::zero()) return;
  sleepers_.push_back({now_ + d, nullptr, woken});
  changed_.notify_all();
  // The flag is shared because the list entry is erased before this thread gets to look at it.
  changed_.wait(lock, [&] { return *woken; });
}

void VirtualClock::wake_due_locked() {
  // A deadline equal to `now_` is due. Due sleepers wake in order of arrival, not of deadline:
  // with deadlines +20, +30 and +10 ms and an advance of 20 ms, +30 stays and +20 is woken before
  // +10.
  auto due = std::stable_partition(sleepers_.begin(), sleepers_.end(),
                                   [&](const Sleeper& s) { return s.deadline > now_; });
  for (auto it = due; it != sleepers_.end(); ++it) {
    if (it->resume) {
      it->resume();
    } else {
      *it->woken = true;
    }
  }
  sleepers_.erase(due, sleepers_.end());
}

void VirtualClock::advance(steady::duration d) {
  {
    std::lock_guard g(mutex_);
    now_ += d;
    wall_ += std::chrono::duration_cast<wall_clock::duration>(d);
    wake_due_locked();
  }
  changed_.notify_all();
}

bool VirtualClock::advance_to_next() {
  {
    std::lock_guard g(mutex_);
    if (sleepers_.empty()) return false;
    auto next = std::min_element(sleepers_.begin(), sleepers_.end(),
                                 [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; })
                    ->deadline;
    // Both times move by the same step, and sleepers sharing the earliest deadline wake together.
    if (next > now_) {
      wall_ += std::chrono::duration_cast<wall_clock::duration>(next - now_);
      now_ = next;
    }
    wake_due_locked();
  }
  changed_.notify_all();
  return true;
}

// Leaves `now_` alone, so no sleeper wakes however far the wall time jumps.
void VirtualClock::set_wall(wall_clock::time_point t) {
  std::lock_guard g(mutex_);
  wall_ = t;
}

std::size_t VirtualClock::sleepers() const {
  std::lock_guard g(mutex_);
  return sleepers_.size();
}

bool VirtualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts those asleep at this moment; sleepers already woken no longer count towards `n`.
  return changed_.wait_for(lock, timeout, [&] { return sleepers_.size() >= n; });
}

bool VirtualClock::wait_for_blocking_sleepers(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(sleepers_.begin(), sleepers_.end(),
                                                  [](const Sleeper& s) { return s.woken != nullptr; })) >= n;
  });
}

std::optional<Clock::steady::time_point> VirtualClock::next_deadline() const {
  std::lock_guard g(mutex_);
  if (sleepers_.empty()) return std::nullopt;
  return std::min_element(sleepers_.begin(), sleepers_.end(),
                          [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; })
      ->deadline;
}

}  // namespace corvanta::testing
