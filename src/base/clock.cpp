/*
 * Implements the real clock's two waits: an asio timer for coroutines and a thread sleep for
 * blocking callers.
 */
#include "base/clock.hpp"

#include <thread>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace corvanta {

asio::awaitable<void> SystemClock::sleep_for(steady::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  asio::error_code ec;
  // An error from the wait, such as a cancelled timer, lands in `ec` instead of being thrown.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void SystemClock::sleep_blocking(steady::duration d) { std::this_thread::sleep_for(d); }

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace corvanta
