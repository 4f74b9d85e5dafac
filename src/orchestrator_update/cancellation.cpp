/*
 * Ends a coroutine's wait early by letting two sources, the clock and the raised flag, fire the
 * same one-shot `Signal`. A `Cancellation` holds its sleepers and forwards weakly, and wakes them
 * outside its lock.
 */
#include "orchestrator_update/cancellation.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace corvanta::orchestrator_update {
namespace {

// Holds the signal strongly, since this sleep may outlast the waiter that was woken by a cancel.
asio::awaitable<void> fire_after(Clock& clock, Clock::steady::duration d, std::shared_ptr<Signal> signal) {
  co_await clock.sleep_for(d);
  signal->fire();
}

}  // namespace

void Signal::fire() {
  std::move_only_function<void()> resume;
  {
    std::lock_guard g(mutex_);
    if (fired_) return;
    fired_ = true;
    // Taken out under the lock and run after it, so the handler runs once and not while the mutex
    // is held.
    resume = std::move(resume_);
  }
  if (resume) resume();
}

bool Signal::fired() const {
  std::lock_guard g(mutex_);
  return fired_;
}

asio::awaitable<void> Signal::wait() {
  // Once the handler is stored, `fire` on another thread may resume the waiter, which may then
  // free this frame: nothing of the initiation is touched after the lock is released.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        // Posting makes the waiter continue on its own executor, not inside the thread that called
        // `fire`.
        auto resume = [h = std::move(handler)]() mutable {
          auto ex = asio::get_associated_executor(h);
          asio::post(ex, std::move(h));
        };
        std::unique_lock g(mutex_);
        if (fired_) {
          g.unlock();
          resume();
          return;
        }
        resume_ = std::move(resume);
      },
      asio::use_awaitable);
}

void Cancellation::cancel() {
  std::vector<std::weak_ptr<Signal>> sleepers;
  std::vector<std::weak_ptr<Cancellation>> forwards;
  {
    std::lock_guard g(mutex_);
    cancelled_.store(true, std::memory_order_release);
    // Emptying the lists first also ends a ring of forwards: the second visit finds nothing to
    // wake.
    sleepers.swap(sleepers_);
    forwards.swap(forwards_);
  }
  for (auto& weak : sleepers)
    if (auto signal = weak.lock()) signal->fire();
  for (auto& weak : forwards)
    if (auto other = weak.lock()) other->cancel();
}

void Cancellation::forward_to(const std::shared_ptr<Cancellation>& other) {
  {
    std::lock_guard g(mutex_);
    if (!cancelled()) {
      std::erase_if(forwards_, [](const std::weak_ptr<Cancellation>& c) { return c.expired(); });
      forwards_.push_back(other);
      return;
    }
  }
  other->cancel();
}

asio::awaitable<void> Cancellation::sleep_for(Clock& clock, Clock::steady::duration d) {
  auto signal = std::make_shared<Signal>();
  {
    std::lock_guard g(mutex_);
    // Tested under the mutex `cancel` holds while raising the flag: either the flag is seen here,
    // or `cancel` finds the signal in the list. No wake-up is lost between the two.
    if (cancelled()) co_return;
    std::erase_if(sleepers_, [](const std::weak_ptr<Signal>& s) { return s.expired(); });
    sleepers_.push_back(signal);
  }
  asio::co_spawn(co_await asio::this_coro::executor, fire_after(clock, d, signal), asio::detached);
  co_await signal->wait();
}

}  // namespace corvanta::orchestrator_update
