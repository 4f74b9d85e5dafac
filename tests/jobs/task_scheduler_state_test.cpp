// The scheduler's managed state and its asynchronous lock: one holder at a time, held across
// awaited steps, waiters served in the order they came, and a waiting coroutine never blocks
// the thread it runs on.
#include "jobs/task_scheduler.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::jobs {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using corvanta::testing::VirtualClock;

// Lines in the order they were written, from any thread.
class Trace {
 public:
  void add(std::string line) {
    std::lock_guard g(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard g(mutex_);
    return lines_;
  }
  bool wait_for(std::size_t n) const {
    for (int i = 0; i < 2000; ++i) {
      if (lines().size() >= n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(SchedulerState, StartsWithNoSchedulerAndNoRefreshJobAndTheLockFree) {
  ManagedScheduler state;
  auto held = state.try_lock();
  ASSERT_TRUE(held) << "nobody holds it at start";
  EXPECT_EQ((*held)->scheduler, nullptr);
  EXPECT_FALSE((*held)->ehr_token_refresh_job_id);
  EXPECT_FALSE(state.try_lock()) << "one permit";
  held.reset();
  EXPECT_TRUE(state.try_lock()) << "released with its guard";
}

// Each holder takes the lock, writes, sleeps (virtual time) with the lock held, writes again.
asio::awaitable<void> hold_across_a_sleep(ManagedScheduler* state, Clock* clock, Trace* trace, std::string name) {
  auto held = co_await state->lock();
  trace->add(name + " in");
  held->ehr_token_refresh_job_id = name;
  co_await clock->sleep_for(1s);
  trace->add(name + " out, id " + held->ehr_token_refresh_job_id.value_or("none"));
}

asio::awaitable<void> no_lock(Trace* trace) {
  trace->add("free work");
  co_return;
}

TEST(SchedulerState, HoldersNeverInterleaveAndWaitersDoNotBlockTheirThread) {
  ManagedScheduler state;
  VirtualClock clock;
  Trace trace;
  Runtime runtime(1, 1);  // one thread: a waiter that blocked it would stop everything below

  runtime.spawn(hold_across_a_sleep(&state, &clock, &trace, "a"));
  ASSERT_TRUE(clock.wait_for_sleepers(1)) << "a holds the lock and sleeps";
  for (const char* name : {"b", "c", "d"}) runtime.spawn(hold_across_a_sleep(&state, &clock, &trace, name));
  runtime.spawn(no_lock(&trace));
  ASSERT_TRUE(trace.wait_for(2)) << "work that needs no lock runs while b, c and d wait";

  for (int woken = 0; woken < 4; ++woken) {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance_to_next();
  }
  ASSERT_TRUE(trace.wait_for(9));
  runtime.shutdown();
  EXPECT_THAT(trace.lines(), ElementsAre("a in", "free work", "a out, id a", "b in", "b out, id b", "c in",
                                         "c out, id c", "d in", "d out, id d"))
      << "one holder at a time, across its await, in the order the waiters came";
}

TEST(SchedulerState, ManyHoldersOnManyThreadsNeverOverlap) {
  ManagedScheduler state;
  Runtime runtime(4, 1);
  std::atomic<int> inside{0}, most{0}, done{0};
  constexpr int holders = 200;
  for (int i = 0; i < holders; ++i) {
    runtime.spawn([](ManagedScheduler* s, std::atomic<int>* in, std::atomic<int>* max,
                     std::atomic<int>* finished) -> asio::awaitable<void> {
      auto held = co_await s->lock();
      const int now = ++*in;
      for (int seen = max->load(); now > seen && !max->compare_exchange_weak(seen, now);) {
      }
      co_await asio::post(asio::use_awaitable);  // give the thread away while holding the lock
      --*in;
      ++*finished;
    }(&state, &inside, &most, &done));
  }
  for (int i = 0; i < 5000 && done.load() < holders; ++i) std::this_thread::sleep_for(1ms);
  runtime.shutdown();
  EXPECT_EQ(done.load(), holders);
  EXPECT_EQ(most.load(), 1);
  EXPECT_TRUE(state.try_lock()) << "free again at the end";
}

}  // namespace
}  // namespace corvanta::jobs
