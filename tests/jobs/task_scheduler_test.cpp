// The scheduling commands on a real runtime in virtual time: their rejection texts, the EHR
// refresh delay and its replacement, and the events that jobs send when they fire.
#include "jobs/task_scheduler.hpp"

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <date/date.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/date_time.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::jobs {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives the scheduling commands against one managed state: each command is a coroutine that runs
// on the runtime while the test thread waits for its result. Jobs sleep on the virtual clock, so a
// case waits for the sleepers, advances the time, and then waits for the event or gives the
// threads a moment to show that none comes. Results, log messages and recorded events are checked
// together. The scheduler does not exist until a command that adds a job makes it, which is why
// removal on a fresh state is refused.
TaskRun texts() {
  // The structured values are JSON given as text. Both dates are unset, so executeFromDate and
  // executeUntilDate are null in the payload.
  return TaskRun{"project-1", R"({"a":"1"})", R"(["alice/images"])", "Segment", "schedule-9", R"({"x":1})",
                 R"({"f":[]})", std::nullopt, std::nullopt};
}

class TaskScheduler : public ::testing::Test {
 protected:
  // Stops the jobs before the members they use are destroyed.
  ~TaskScheduler() override { runtime_->shutdown(); }

  template <typename T>
  T run(asio::awaitable<T> task) {
    // get() blocks the test thread until the coroutine ends and rethrows what it threw. Call it
    // only from outside the runtime, whose threads must be free to run the task.
    return asio::co_spawn(runtime_->executor(), std::move(task), asio::use_future).get();
  }
  void run(asio::awaitable<void> task) { asio::co_spawn(runtime_->executor(), std::move(task), asio::use_future).get(); }

  Result<std::string> add_recurring(std::string cron, TaskRun run_texts = texts()) {
    return run(add_recurring_job_to_schedule(app_, state_, setup_, std::move(cron), std::move(run_texts)));
  }
  Result<std::string> add_single(std::string at) {
    return run(add_single_run_job_to_schedule(app_, state_, setup_, std::move(at), texts()));
  }
  // `left` is the time to the token's expiry, not to the refresh, which comes 30 seconds sooner.
  Result<std::string> refresh(std::chrono::system_clock::duration left) {
    return run(schedule_ehr_token_refresh(app_, state_, setup_, clock_.wall() + left));
  }
  // Needs the lock to be free. The guard lives to the end of the expression, so the pointer is
  // copied out while the lock is held.
  std::shared_ptr<CronScheduler> scheduler() { return state_.try_lock().value()->scheduler; }
  std::string date_in(std::chrono::milliseconds ahead) {
    // Flooring to milliseconds gives the text three decimals, enough for the date that lies 1 ms
    // in the past.
    return date::format("%FT%TZ", std::chrono::floor<std::chrono::milliseconds>(clock_.wall() + ahead));
  }
  // Lets the runtime's threads run what a wake posted (real time, short).
  void settle() { std::this_thread::sleep_for(50ms); }

  testing::TempDir dir_;
  std::shared_ptr<Runtime> runtime_ = std::make_shared<Runtime>(2, 1);
  // After the runtime: jobs still sleeping when a case ends go back to its executor with the clock.
  testing::VirtualClock clock_;
  testing::RecordingAppHandle app_{dir_.path(), clock_, runtime_};
  ManagedScheduler state_;
  // With this zone a cron hour is read as UTC: the noon job in the last case is due at 12:00:00
  // +0000.
  SchedulerSetup setup_{TimeZone()};
  log::Capture logs_;
};

TEST_F(TaskScheduler, WithoutASchedulerRemovalAndNextRunRejectAndCreateNone) {
  EXPECT_EQ(run(remove_job_from_schedule(state_, "4f0c3a52-63a5-4d36-9a59-2a3d61f5b9a1", "user")).error().message(),
            "Scheduler doesn't exist, no jobs to remove");
  EXPECT_EQ(run(check_when_job_next_runs(state_, "4f0c3a52-63a5-4d36-9a59-2a3d61f5b9a1")).error().message(),
            "Scheduler doesn't exist, no jobs to remove");
  run(cancel_ehr_token_refresh(state_));
  EXPECT_EQ(scheduler(), nullptr);
  // The three calls write just two sets of these lines, and the whole list is compared, so an
  // extra message fails the case.
  EXPECT_EQ(logs_.messages(task_scheduler_log_target),
            (std::vector<std::string>{"Acquiring scheduler mutex", "Scheduler mutex acquired",
                                      "Scheduler doesn't exist, no jobs to remove.", "Acquiring scheduler mutex",
                                      "Scheduler mutex acquired", "Scheduler doesn't exist, no jobs to remove."}));
}

TEST_F(TaskScheduler, RejectionTexts) {
  // The caller gets the short text, while the field and its bad value go to the log.
  EXPECT_EQ(add_recurring("61 * * * * *").error().message(), "Unable to create job: ParseSchedule");
  EXPECT_NE(scheduler(), nullptr) << "the scheduler made for the call stays";
  EXPECT_THAT(logs_.messages(task_scheduler_log_target),
              Contains(StartsWith("Error creating job (Cron: 61 * * * * *): \"field 1 (seconds): 61 is out of range")));

  // Covers text that stops early, has a wrong separator or runs on; fields that are well formed
  // but impossible, such as 30 February; and times already past, where one millisecond is enough
  // for a refusal.
  const std::pair<std::string, std::string> dates[] = {
      {"2026-01-01", "premature end of input"},
      {"2026-01-01X10:00:00Z", "input contains invalid characters"},
      {"2026-01-01T10:00:00Zjunk", "input contains invalid characters"},
      {"2026-02-30T10:00:00Z", "input is out of range"},
      {"2026-01-01T10:00:00+24:00", "input is out of range"},
      {date_in(-1000ms), "Source duration value is out of range for the target type"},
      {date_in(-1ms), "Source duration value is out of range for the target type"},
  };
  for (const auto& [date, text] : dates) EXPECT_EQ(add_single(date).error().message(), text) << date;

  EXPECT_THAT(run(remove_job_from_schedule(state_, "not-a-uuid", "user")).error().message(), StartsWith("Invalid UUID: "));
  EXPECT_THAT(run(check_when_job_next_runs(state_, "4f0c3a52-63a5-4d36-9a59-2a3d61f5b9aZ")).error().message(),
              StartsWith("Invalid UUID: "));
  // A well-formed id that belongs to no job is not an error: it has no next run, and removing it
  // succeeds.
  EXPECT_EQ(*run(check_when_job_next_runs(state_, "4f0c3a52-63a5-4d36-9a59-2a3d61f5b9a1")), "No next tick.");
  EXPECT_EQ(*run(remove_job_from_schedule(state_, "4f0c3a52-63a5-4d36-9a59-2a3d61f5b9a1", "user")), "Job removed.");
  EXPECT_EQ(scheduler()->job_count(), 0u) << "no rejected call left a job";
  EXPECT_TRUE(state_.try_lock()) << "the lock is free after every path";
}

TEST_F(TaskScheduler, EhrRefreshDelay) {
  const auto now = clock_.wall();
  // The delay is the time left less 30 s, cut to whole seconds and never below zero: 45.7 s leaves
  // 15.7 and gives 15, while 29 s leaves -1 and gives 0.
  const std::pair<std::chrono::milliseconds, std::chrono::seconds> table[] = {
      {30900ms, 0s}, {31500ms, 1s}, {3600s, 3570s}, {45700ms, 15s}, {29s, 0s}, {-5s, 0s}, {-3600s, 0s},
  };
  for (const auto& [left, delay] : table) EXPECT_EQ(ehr_refresh_delay(now + left, now), delay) << left.count();
}

// The first job would be due at 3600 - 30 = 3570 s and the second is due at 7200 - 30 = 7170 s,
// which the two advances reach as 3570 + 3600.
TEST_F(TaskScheduler, TwoRefreshesLeaveOneJobAndOnlyTheSecondFires) {
  auto first = refresh(3600s);
  ASSERT_TRUE(first) << first.error().message();
  auto second = refresh(7200s);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(*first, *second);
  EXPECT_EQ(scheduler()->job_count(), 1u);
  EXPECT_EQ(state_.try_lock().value()->ehr_token_refresh_job_id, *second);
  EXPECT_THAT(logs_.messages(task_scheduler_log_target),
              Contains("Removing EHR token refresh (Job ID: " + *first + "): replaced by a newer token"));
  EXPECT_THAT(logs_.messages(task_scheduler_log_target), Contains("EHR token refresh scheduled for 7170 seconds from now"));
  // The RFC 2822 text has whole seconds, hence the floor before formatting.
  EXPECT_EQ(*run(check_when_job_next_runs(state_, *second)),
            date_time::format_rfc2822_utc(std::chrono::floor<std::chrono::seconds>(clock_.wall() + 7170s)));

  // Two sleepers are awaited although one job is left, so that the clock passes both due times.
  ASSERT_TRUE(clock_.wait_for_sleepers(2));
  clock_.advance(3570s);  // the first one's time: it was removed
  settle();
  EXPECT_TRUE(app_.events().empty());
  clock_.advance(3600s);
  ASSERT_TRUE(app_.wait_for_events(ehr_token_refresh_event, 1));
  // Gives a second, unwanted event time to appear before the exact count.
  settle();
  ASSERT_EQ(app_.events().size(), 1u);
  EXPECT_TRUE(app_.events()[0].window.empty()) << "application-wide";
  EXPECT_TRUE(app_.events()[0].payload.is_null());
  EXPECT_THAT(logs_.messages(task_scheduler_log_target),
              Contains("EHR token refresh event emitted to frontend (Job ID: " + *second + ")"));

  EXPECT_EQ(state_.try_lock().value()->ehr_token_refresh_job_id, *second) << "a fired job's id stays stored";
  // Because the stored id outlives the firing, this still logs a removal for a job that has
  // already run, and then clears the id.
  run(cancel_ehr_token_refresh(state_));
  EXPECT_FALSE(state_.try_lock().value()->ehr_token_refresh_job_id);
  EXPECT_THAT(logs_.messages(task_scheduler_log_target),
              Contains("Removing EHR token refresh (Job ID: " + *second + "): the EHR was disconnected"));
}

TEST_F(TaskScheduler, ATokenAboutToExpireIsRefreshedAtOnce) {
  // 10 s is less than the 30 s margin, so the delay is 0 and the clock is not moved.
  ASSERT_TRUE(refresh(10s));
  ASSERT_TRUE(app_.wait_for_events(ehr_token_refresh_event, 1)) << "no virtual time needs to pass";
}

TEST_F(TaskScheduler, AOneShotJobOneSecondAheadSendsOneEvent) {
  auto id = add_single(date_in(1000ms));
  ASSERT_TRUE(id) << id.error().message();
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // Without the pause, an event sent too early might not be recorded yet when the list is checked.
  settle();
  EXPECT_TRUE(app_.events().empty());
  clock_.advance(1s);
  ASSERT_TRUE(app_.wait_for_events(run_scheduled_task_event, 1));
  // An hour more shows that the job does not repeat.
  clock_.advance(1h);
  settle();
  ASSERT_EQ(app_.events().size(), 1u);
  const auto event = app_.events()[0];
  EXPECT_TRUE(event.window.empty()) << "application-wide";
  // Writing the expected payload out as text and parsing it again gives it the type of the
  // recorded one, so the two compare by value whatever their key order.
  EXPECT_EQ(event.payload, nlohmann::json::parse(task_run_payload(*id, texts()).dump()));
  EXPECT_EQ(event.payload["scheduledJobId"], *id);
  EXPECT_TRUE(event.payload["executeFromDate"].is_null());
  EXPECT_EQ(*run(check_when_job_next_runs(state_, *id)), "No next tick.");
}

TEST_F(TaskScheduler, ARecurringJobFiresWithItsOwnIdUntilRemoved) {
  TaskRun with_dates = texts();
  with_dates.execute_from_date = "2026-01-01T00:00:00Z";
  auto id = add_recurring("*/10 * * * * *", with_dates);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_THAT(logs_.messages(task_scheduler_log_target), Contains("Job scheduled (ID: " + *id + ", Cron: */10 * * * * *)"));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(10s);
  ASSERT_TRUE(app_.wait_for_events(run_scheduled_task_event, 1));
  const auto payload = app_.payloads(run_scheduled_task_event)[0];
  EXPECT_EQ(payload["scheduledJobId"], *id);
  EXPECT_EQ(payload["executeFromDate"], "2026-01-01T00:00:00Z");
  EXPECT_TRUE(payload["executeUntilDate"].is_null());
  std::vector<std::string> keys;
  const auto expected = task_run_payload(*id, with_dates);
  // The key order is read from the function's own result, because a plain nlohmann::json sorts its
  // keys and would lose it.
  for (auto it = expected.begin(); it != expected.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"scheduledJobId", "projectId", "templateVariables", "podIdentifiers", "taskName",
                                            "scheduleId", "taskDefinition", "executeFromDate", "executeUntilDate",
                                            "datasetFilters"}));

  EXPECT_EQ(*run(remove_job_from_schedule(state_, *id, "user")), "Job removed.");
  EXPECT_THAT(logs_.messages(task_scheduler_log_target), Contains("Removing job from scheduler (ID: " + *id + "): user"));
  // Counted after the removal, so the check does not depend on how many ticks came before. The 60
  // seconds that follow would have brought six more.
  const auto fired = app_.events().size();
  clock_.advance(60s);
  settle();
  EXPECT_EQ(app_.events().size(), fired) << "a removed job sends nothing";
}

TEST_F(TaskScheduler, AnUpperCaseIdFindsItsJob) {
  auto id = add_recurring("0 0 12 * * *");
  ASSERT_TRUE(id);
  std::string upper = *id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The hex digits of a UUID mean the same in either case, so the lookup must go by value and not
  // by spelling.
  EXPECT_THAT(*run(check_when_job_next_runs(state_, upper)), HasSubstr("12:00:00 +0000"));
}

}  // namespace
}  // namespace corvanta::jobs
