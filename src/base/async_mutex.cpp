#include "base/async_mutex.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace corvanta {
namespace {

// Resumes a waiting coroutine on its own executor, never inside the caller's frame.
template <typename Handler>
void resume(Handler handler) {
  auto executor = asio::get_associated_executor(handler);
  asio::post(executor, std::move(handler));
}

}  // namespace

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  if (auto* mutex = std::exchange(mutex_, nullptr)) mutex->unlock();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard g(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::locked() const {
  std::lock_guard g(mutex_);
  return locked_;
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto held = try_lock()) co_return std::move(*held);
  // The initiation captures nothing that needs destroying (see run_blocking on g++ 12).
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        std::unique_lock g(mutex_);
        if (!locked_) {  // released between the first try and now
          locked_ = true;
          g.unlock();
          resume(std::move(handler));
          return;
        }
        waiters_.emplace_back([handler = std::move(handler)]() mutable { resume(std::move(handler)); });
      },
      asio::use_awaitable);
  // The permit was handed over still taken: it is ours now.
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::move_only_function<void()> next;
  {
    std::lock_guard g(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();  // the permit passes to the first waiter without ever being free
}

}  // namespace corvanta
