// The task scheduler's managed state: the cron-expression scheduler that runs the scheduled task
// runs and the EHR token refresh, and the id of the current refresh job. The shell registers it
// at start with neither; the first scheduling command creates the scheduler. Every scheduling
// command holds the state's asynchronous lock across all of its awaited steps, so an addition and
// a removal never interleave and replacing the refresh job is one step for the others.
//
// The command bodies below log under `desktop::task_scheduler::task_scheduler`. A job that fires
// sends an application-wide event: `runScheduledTask` with its payload for a task run,
// `ehrTokenRefresh` with null for the token refresh.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "base/async_mutex.hpp"
#include "base/result.hpp"
#include "jobs/cron_scheduler.hpp"

namespace corvanta {
class AppHandle;
}

namespace corvanta::jobs {

inline constexpr std::string_view task_scheduler_log_target = "desktop::task_scheduler::task_scheduler";
inline constexpr std::string_view run_scheduled_task_event = "runScheduledTask";
inline constexpr std::string_view ehr_token_refresh_event = "ehrTokenRefresh";

struct Scheduler {
  // None until a command that adds a job first needs one; then kept for the program's life.
  std::shared_ptr<CronScheduler> scheduler;
  // The current EHR token refresh job, as UUID text (36 characters, lower-case, 8-4-4-4-12).
  std::optional<std::string> ehr_token_refresh_job_id;
};

// The managed state: the record under its asynchronous lock.
using ManagedScheduler = AsyncMutexed<Scheduler>;

// The texts a task-run job carries and hands back in each event; none is read here.
struct TaskRun {
  std::string project_id;
  std::string template_variables;  // a JSON text
  std::string pod_identifiers;     // a JSON text of a list
  std::string task_name;
  std::string schedule_id;
  std::string task_definition;     // a JSON text
  std::string dataset_filters;     // a JSON text
  std::optional<std::string> execute_from_date;   // recurring jobs only
  std::optional<std::string> execute_until_date;  // recurring jobs only
};

// The `runScheduledTask` payload: scheduledJobId, projectId, templateVariables, podIdentifiers,
// taskName, scheduleId, taskDefinition, executeFromDate, executeUntilDate (null when absent),
// datasetFilters, in this order.
nlohmann::ordered_json task_run_payload(const std::string& job_id, const TaskRun& run);

// Where a scheduler that a command has to make evaluates its cron texts.
struct SchedulerSetup {
  TimeZone zone = TimeZone::local();
};

// add_recurring_job_to_schedule: answers the new job's id. Rejections: the error kind's name
// (making the scheduler), "Unable to create job: {kind}", "Unable to add job to scheduler
// (Cron: {cron}): {kind}".
asio::awaitable<Result<std::string>> add_recurring_job_to_schedule(AppHandle& app, ManagedScheduler& state,
                                                                   SchedulerSetup setup, std::string cron, TaskRun run);

// add_single_run_job_to_schedule: one run at an RFC 3339 date-time, fixed as a monotonic instant
// when the command runs. Rejections: the error kind's name, the date-time parser's text,
// "Source duration value is out of range for the target type" (a date in the past), "Unable
// to create job: {kind}", "Unable to add job to scheduler (Date: {date}): {kind}".
asio::awaitable<Result<std::string>> add_single_run_job_to_schedule(AppHandle& app, ManagedScheduler& state,
                                                                    SchedulerSetup setup, std::string execute_at_date,
                                                                    TaskRun run);

// The wait before an EHR token refresh: the whole seconds left before `expires_at` (rounded
// toward zero, none when past), less 30; no wait when fewer than 30 are left.
std::chrono::seconds ehr_refresh_delay(std::chrono::system_clock::time_point expires_at,
                                       std::chrono::system_clock::time_point now);

// schedule_ehr_token_refresh: replaces the refresh job with one that fires `ehrTokenRefresh`
// 30 s before the expiry; answers its id. Rejections: the error kind's name.
asio::awaitable<Result<std::string>> schedule_ehr_token_refresh(AppHandle& app, ManagedScheduler& state,
                                                                SchedulerSetup setup,
                                                                std::chrono::system_clock::time_point expires_at);

// The Scheduler's own step, with its lock held: takes the stored refresh job out and removes
// it (a failure is only logged), adds `job` and stores its id. Fails with the error kind's name
// when adding fails; no id is stored then.
asio::awaitable<Result<std::string>> replace_ehr_token_refresh_job(Scheduler& locked, Job job);

// cancel_ehr_token_refresh: removes the refresh job, if any; never fails.
asio::awaitable<void> cancel_ehr_token_refresh(ManagedScheduler& state);

// remove_job_from_schedule: answers "Job removed.". Rejections: "Scheduler doesn't exist, no
// jobs to remove", "Invalid UUID: {fault}", "Unable to remove job from scheduler (ID: {id}):
// {kind}".
asio::awaitable<Result<std::string>> remove_job_from_schedule(ManagedScheduler& state, std::string scheduled_job_id,
                                                              std::string reason);

// check_when_job_next_runs: the next run as RFC 2822 text in UTC, or "No next tick.".
// Rejections: "Scheduler doesn't exist, no jobs to remove", "Invalid UUID: {fault}", the error
// kind's name.
asio::awaitable<Result<std::string>> check_when_job_next_runs(ManagedScheduler& state, std::string scheduled_job_id);

}  // namespace corvanta::jobs
