// Blocking work from a coroutine: answers, exceptions, and what the work captured.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/runtime.hpp"

namespace corvanta {
namespace {

TEST(RunBlocking, CapturesOfTheWorkAreReleasedExactlyOnce) {
  // A capture released twice would drop the shared count below what the test still holds.
  Runtime rt(2, 2);
  auto token = std::make_shared<std::string>(std::string(100, 'x'));
  std::thread::id pool_thread;
  auto task = [&]() -> asio::awaitable<std::size_t> {
    auto count = [token, &pool_thread] {
      pool_thread = std::this_thread::get_id();
      return token->size();
    };
    auto n = co_await run_blocking(rt.blocking_pool(), std::move(count));
    auto touch = [token] { (void)token->size(); };
    co_await run_blocking(rt.blocking_pool(), touch);
    // Capturing by reference only, the work may stand in the co_await expression itself.
    co_await run_blocking(rt.blocking_pool(), [&token] { (void)token->size(); });
    co_return n;
  };
  EXPECT_EQ(asio::co_spawn(rt.executor(), task(), asio::use_future).get(), 100u);
  EXPECT_NE(pool_thread, std::this_thread::get_id());
  // The answer may arrive before the task's frame and the pool's copy of the work are gone on
  // their threads; once the runtime has stopped, every copy must be.
  rt.shutdown();
  EXPECT_EQ(token.use_count(), 1);
}

TEST(RunBlocking, AnswersValuesWithoutADefaultAndRethrowsInTheCaller) {
  Runtime rt(2, 2);
  struct NoDefault {
    explicit NoDefault(int v) : value(v) {}
    int value;
  };
  auto task = [&]() -> asio::awaitable<int> {
    auto answer = co_await run_blocking(rt.blocking_pool(), [] { return NoDefault(7); });
    try {
      co_await run_blocking(rt.blocking_pool(), []() -> int { throw std::runtime_error("disk gone"); });
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()) == "disk gone") co_return answer.value;
    }
    co_return -1;
  };
  EXPECT_EQ(asio::co_spawn(rt.executor(), task(), asio::use_future).get(), 7);
  rt.shutdown();
}

}  // namespace
}  // namespace corvanta
