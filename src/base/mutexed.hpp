// A value reachable only while its mutex is held.
#pragma once

#include <mutex>
#include <utility>

namespace corvanta {

template <typename T, typename M = std::mutex>
class Mutexed {
 public:
  class Guard {
   public:
    Guard(M& m, T& v) : lock_(m), value_(&v) {}
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    std::unique_lock<M> lock_;
    T* value_;
  };

  Mutexed() = default;
  explicit Mutexed(T initial) : value_(std::move(initial)) {}

  Guard lock() { return Guard(mutex_, value_); }

  // A copy taken under the lock.
  T get() const {
    std::lock_guard g(mutex_);
    return value_;
  }

  void set(T v) {
    std::lock_guard g(mutex_);
    value_ = std::move(v);
  }

 private:
  mutable M mutex_;
  T value_{};
};

}  // namespace corvanta
