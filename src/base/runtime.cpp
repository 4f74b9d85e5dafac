/*
 * Runs one io_context on several threads and keeps it alive with a work guard until shutdown.
 * Spawned coroutines report an escaping exception through their completion handler, posted
 * functions through panic::guard. The thread loop catches what still gets out of a handler.
 */
#include "base/runtime.hpp"

#include <fmt/format.h>

namespace corvanta {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([this, i] {
      panic::set_thread_name(fmt::format("corvanta-rt-{}", i));
      for (;;) {
        try {
          io_.run();
          // run() returns normally only during shutdown, as the work guard keeps it from running
          // dry before; after an exception the loop enters it again.
          return;
        } catch (...) {
          // A handler let an exception out: log it and keep the thread serving.
          panic::report(std::current_exception());
        }
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(asio::awaitable<void> task, std::source_location where) {
  asio::co_spawn(io_, std::move(task), [where](std::exception_ptr e) {
    if (e) panic::report(e, where);
  });
}

void Runtime::post(std::function<void()> work, std::source_location where) {
  asio::post(io_, [work = std::move(work), where] { panic::guard(work, where); });
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace corvanta
