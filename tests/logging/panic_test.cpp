/*
 * Checks what becomes of exceptions and raised panics. In a spawned task or under panic::guard
 * they turn into an error record with the target "panic", while blocking work hands its exception
 * back to the coroutine awaiting it. Results from runtime threads are awaited for at most five
 * seconds, so a lost task fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/runtime.hpp"

namespace corvanta {
namespace {

asio::awaitable<void> failing_task() {
  throw std::runtime_error("settings map is gone");
  // Never reached, but it makes the function a coroutine; without it the exception would leave the
  // call itself, on the test's thread.
  co_return;
}

TEST(Panic, AThrowingTaskIsLoggedUnderPanicAndTheRuntimeGoesOn) {
  log::Capture capture;
  Runtime runtime(2, 1);
  runtime.spawn(failing_task());
  ASSERT_TRUE(capture.wait_for("panicked at", std::chrono::seconds(5)));

  auto records = capture.records();
  auto it = std::find_if(records.begin(), records.end(), [](const log::Record& r) { return r.target == "panic"; });
  ASSERT_NE(it, records.end());
  EXPECT_EQ(it->level, log::Level::error);
  EXPECT_TRUE(std::regex_search(
      it->message, std::regex(R"(^thread 'corvanta-rt-\d' panicked at 'settings map is gone': .*panic_test\.cpp:\d+\n)")))
      << it->message;
  // The stack trace follows the first line.
  EXPECT_GT(std::count(it->message.begin(), it->message.end(), '\n'), 1);

  // The runtime still runs tasks after the panic.
  std::promise<int> done;
  // (Coroutine lambdas take what they use as parameters: captures would die with the closure.)
  runtime.spawn([](std::promise<int>* p) -> asio::awaitable<void> {
    p->set_value(42);
    co_return;
  }(&done));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), 42);
}

TEST(Panic, RaisedPanicsKnowWhereTheyWereRaised) {
  log::Capture capture;
  int line = 0;
  bool ok = panic::guard([&] {
    // The raise must stay on the very next line, or the expected number is wrong.
    line = __LINE__ + 1;
    panic::raise("index out of range");
  });
  EXPECT_FALSE(ok);
  auto messages = capture.messages("panic");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("panicked at 'index out of range': "), std::string::npos);
  EXPECT_NE(messages[0].find("panic_test.cpp:" + std::to_string(line) + "\n"), std::string::npos) << messages[0];
}

TEST(Panic, PayloadsThatAreNotTextAndUnnamedThreads) {
  log::Capture capture;
  std::thread([] {
    // The guard sits inside the thread because an exception leaving a thread's function would end
    // the process.
    panic::guard([] { throw 42; });
  }).join();
  auto messages = capture.messages("panic");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("thread '")) << messages[0];
  EXPECT_NE(messages[0].find("panicked at 'Box<Any>': "), std::string::npos) << messages[0];
}

TEST(Panic, BlockingWorkRethrowsInTheAwaitingTask) {
  Runtime runtime(1, 1);
  std::promise<std::string> seen;
  runtime.spawn([](Runtime* rt, std::promise<std::string>* p) -> asio::awaitable<void> {
    try {
      co_await run_blocking(rt->blocking_pool(), []() -> int { throw std::runtime_error("disk gone"); });
      // Makes a missing exception show up as a wrong text rather than a timeout.
      p->set_value("no error");
    } catch (const std::exception& e) {
      p->set_value(e.what());
    }
  }(&runtime, &seen));
  auto f = seen.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), "disk gone");
}

}  // namespace
}  // namespace corvanta
