// A lock for coroutines on the shared runtime, with one permit. A coroutine that finds it taken
// is suspended, so its thread goes on with other work, and is resumed on its own executor when
// the lock passes to it; waiters get it in the order they asked. Unlike a std::mutex, its guard
// may be held across a co_await: that is what it is for (a series of awaited steps that no other
// holder may interleave with).
//
//   auto guard = co_await state.lock();   // AsyncMutexed<T>
//   guard->field = ...;                    // released when the guard goes
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

namespace corvanta {

class AsyncMutex {
 public:
  // Holds the permit until it is destroyed, moved from into another guard, or unlocked.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock();
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  // No guard may outlive the mutex; coroutines still waiting are dropped with it.
  ~AsyncMutex() = default;

  // Waits for the permit without blocking the thread.
  asio::awaitable<Guard> lock();
  // The permit now, or nothing when it is taken.
  std::optional<Guard> try_lock();
  bool locked() const;

 private:
  void unlock();

  mutable std::mutex mutex_;  // guards the two members below, never held while a waiter runs
  bool locked_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

// A value reachable only while the asynchronous lock is held.
template <typename T>
class AsyncMutexed {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class AsyncMutexed;
    Guard(AsyncMutex::Guard lock, T& value) : lock_(std::move(lock)), value_(&value) {}
    AsyncMutex::Guard lock_;
    T* value_;
  };

  AsyncMutexed() = default;
  explicit AsyncMutexed(T initial) : value_(std::move(initial)) {}

  asio::awaitable<Guard> lock() {
    auto held = co_await mutex_.lock();
    co_return Guard(std::move(held), value_);
  }
  std::optional<Guard> try_lock() {
    auto held = mutex_.try_lock();
    if (!held) return std::nullopt;
    return Guard(std::move(*held), value_);
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace corvanta
