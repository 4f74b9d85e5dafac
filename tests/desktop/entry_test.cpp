// Start-up pieces without a window: the context thread and its stack, and the fatal exit with
// code 101 and its one line on standard error.
#include "desktop/entry.hpp"

#include <pthread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvanta::testing {
namespace {

TEST(ContextThread, RunsTheWorkOnAThreadWithAnEightMebibyteStackAndWaits) {
  // The work writes these plain variables from the other thread. That works only because the call
  // waits: otherwise the reads below would race with the writes.
  std::size_t stack = 0;
  pthread_t runner{};
  bool done = false;
  ASSERT_TRUE(desktop::run_on_new_thread(desktop::context_stack_bytes, [&] {
    pthread_attr_t attr;
    // A failed ASSERT here leaves only the lambda, so done stays false and the check after the
    // call fails as well.
    ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
    ::pthread_attr_getstacksize(&attr, &stack);
    ::pthread_attr_destroy(&attr);
    runner = ::pthread_self();
    done = true;
  }));
  EXPECT_TRUE(done) << "the call returns only after the work";
  EXPECT_FALSE(::pthread_equal(runner, ::pthread_self()));
  // The system may round the requested size up, so only a lower bound is checked.
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ContextThread, AnswersTheBuiltContext) {
  auto value = desktop::build_context_or_exit<std::string>([] { return Result<std::string>("context"); });
  EXPECT_EQ(value, "context");
}

class FatalStartUp : public ::testing::Test {
 protected:
  // In this style each death test starts the test binary anew and runs up to its statement,
  // instead of going on in a bare fork of a process that may have other threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Each failure ends the process with 101 and names itself in one line on standard error.
TEST_F(FatalStartUp, ContextFailuresExitWith101AndOneLine) {
  // An exception gives a fixed line without its own text, while a returned error, as in the next
  // check, has its message appended.
  EXPECT_EXIT(desktop::build_context_or_exit<int>([]() -> Result<int> { throw std::runtime_error("boom"); }),
              ::testing::ExitedWithCode(101), "^the generated application context panicked during creation\n$");
  EXPECT_EXIT(desktop::build_context_or_exit<int>([]() -> Result<int> { return fail("bad version text"); }),
              ::testing::ExitedWithCode(101), "^error while building the application context: bad version text\n$");
  // No address space holds a stack of 2^62 bytes, so the thread cannot start and the call answers
  // false. Had it started, exit(0) would miss the expected 101.
  EXPECT_EXIT(desktop::run_on_new_thread(std::size_t(1) << 62, [] {}) ? std::exit(0)
                                                                    : desktop::fatal_startup_error(
                                                                          "unable to create thread with 8MiB stack"),
              ::testing::ExitedWithCode(101), "^unable to create thread with 8MiB stack\n$");
}

TEST_F(FatalStartUp, TheTestVariableMakesTheContextPanic) {
  // The statement runs in a child process, so the variable set there is still unset in this one
  // for the check at the end.
  EXPECT_EXIT(
      {
        process_env::set(desktop::force_context_panic_variable, "1");
        desktop::build_context_or_exit<int>([] { return Result<int>(1); });
      },
      ::testing::ExitedWithCode(101), "^the generated application context panicked during creation\n$");
  log::Capture capture;
  EXPECT_EQ(desktop::build_context_or_exit<int>([] { return Result<int>(7); }), 7) << "unset, nothing is forced";
}

}  // namespace
}  // namespace corvanta::testing
