// The shared asynchronous runtime: one io_context run by a few threads, for coroutines
// (asio::awaitable), plus a separate pool for blocking work. Every task spawned here has a
// panic boundary: an exception escaping it is logged under `panic` and the runtime goes on.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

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

// Runs `f` on the blocking pool and resumes the calling coroutine on its own executor with
// f's answer (an exception thrown by `f` is rethrown in the caller).
template <typename F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(asio::thread_pool& pool, F f) {
  using R = std::invoke_result_t<F>;
  co_return co_await asio::co_spawn(
      pool, [f = std::move(f)]() mutable -> asio::awaitable<R> { co_return f(); }, asio::use_awaitable);
}

}  // namespace corvanta
