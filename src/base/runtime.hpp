// The shared asynchronous runtime: one io_context run by a few threads, for coroutines
// (asio::awaitable), plus a separate pool for blocking work. Every task spawned here has a
// panic boundary: an exception escaping it is logged under `panic` and the runtime goes on.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "base/panic.hpp"

namespace corvanta {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 4, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a task on the runtime. A panic escaping it is logged; nothing else happens.
  void spawn(asio::awaitable<void> task, std::source_location where = std::source_location::current());

  // Runs plain work on the runtime's threads, behind the same panic boundary.
  void post(std::function<void()> work, std::source_location where = std::source_location::current());

  // Stops the runtime and joins its threads (idempotent).
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

namespace detail {
template <typename R>
asio::awaitable<R> unwrap_blocking(asio::awaitable<std::optional<R>> result) {
  co_return std::move(*co_await std::move(result));
}
inline asio::awaitable<void> unwrap_blocking_void(asio::awaitable<std::optional<std::monostate>> result) {
  co_await std::move(result);
}
}  // namespace detail

// Runs `f` on the blocking pool and resumes the calling coroutine on its own executor with
// f's answer (an exception thrown by `f` is rethrown in the caller).
//
// g++ 12 mis-destroys a closure (or other aggregate) temporary that stands inside a co_await
// expression: in `co_await run_blocking(pool, [owned] {...})` the captured `owned` is released
// twice. So a closure that owns anything must be named first:
//   auto work = [owned] { ... };
//   co_await run_blocking(pool, std::move(work));
// A temporary closure that captures only references or trivially destructible values is
// harmless. For the same reason this function is not a coroutine itself and awaits no
// temporary closure.
template <typename F>
auto run_blocking(asio::thread_pool& pool, F&& f) -> asio::awaitable<std::invoke_result_t<std::decay_t<F>&>> {
  using Fn = std::decay_t<F>;
  using R = std::invoke_result_t<Fn&>;
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto initiate = [&pool](auto handler, Fn fn) {
    asio::post(pool, [fn = std::move(fn), handler = std::move(handler)]() mutable {
      std::exception_ptr error;
      std::optional<Value> value;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          value.emplace();
        } else {
          value.emplace(fn());
        }
      } catch (...) {
        error = std::current_exception();
      }
      auto home = asio::get_associated_executor(handler);
      asio::post(home, [handler = std::move(handler), error, value = std::move(value)]() mutable {
        std::move(handler)(error, std::move(value));
      });
    });
  };
  auto result = asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<Value>)>(
      std::move(initiate), asio::use_awaitable, Fn(std::forward<F>(f)));
  if constexpr (std::is_void_v<R>) {
    return detail::unwrap_blocking_void(std::move(result));
  } else {
    return detail::unwrap_blocking<R>(std::move(result));
  }
}

}  // namespace corvanta
