/*
 * Carries out the scheduling commands for task runs and the EHR token refresh on top of one shared
 * cron scheduler. A command first takes the state's lock; those that add a job then make the
 * scheduler if needed, build a Job around a body that emits an event, and add it. Removing and
 * asking only work on a scheduler made earlier. The refresh job's id is kept beside the scheduler,
 * so that a newer token or a disconnect can take the old job out.
 */
#include "jobs/task_scheduler.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "base/app_handle.hpp"
#include "base/date_time.hpp"
#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "base/rfc3339.hpp"
#include "base/runtime.hpp"
#include "base/unicode.hpp"

namespace corvanta::jobs {
namespace {

constexpr std::string_view T = task_scheduler_log_target;
using namespace std::chrono_literals;

std::unexpected<Error> reject(std::string_view text) { return std::unexpected(Error(std::string(text))); }

// Logs and takes the lock; the guard is held until the command answers.
asio::awaitable<ManagedScheduler::Guard> opening(ManagedScheduler& state) {
  // Logged before and after the wait, so a command stuck behind another one shows up as the first
  // line without the second.
  log::info(T, "Acquiring scheduler mutex");
  auto guard = co_await state.lock();
  log::info(T, "Scheduler mutex acquired");
  co_return guard;
}

// Makes and starts the scheduler when there is none; only a started one is kept.
asio::awaitable<CronResult<void>> make_scheduler(AppHandle& app, Scheduler& locked, const SchedulerSetup& setup) {
  // An existing scheduler is used as it is: the zone in this command's setup then has no effect.
  if (locked.scheduler) co_return CronResult<void>();
  log::info(T, "Scheduler doesn't exist, creating one.");
  auto created = CronScheduler::create(app.clock(), app.has_runtime() ? &app.runtime() : nullptr, setup.zone);
  if (!created) co_return std::unexpected(std::move(created).error());
  auto started = co_await (*created)->start();
  if (!started) co_return std::unexpected(std::move(started).error());
  // Stored as the last step, so a failed creation or start leaves the pointer empty and the next
  // adding command tries again.
  locked.scheduler = std::move(*created);
  co_return CronResult<void>();
}

// The body of a task-run job: sends the job's payload to the web interface.
JobBody task_run_body(AppHandle& app, TaskRun run) {
  // The job holds a plain pointer to app, which must outlive it, and its own copy of the texts, so
  // a recurring job sends the same ones at each firing.
  return [app = &app, run = std::move(run)](const std::string& job_id) {
    log::info(T, "Scheduled job started - {}", job_id);
    // A standard exception from building or sending the event ends here as a log line and does not
    // reach the scheduler that called the body.
    try {
      app->emit(run_scheduled_task_event, task_run_payload(job_id, run));
    } catch (const std::exception& e) {
      log::error(T, "Failed to kick off scheduled task - {}", e.what());
    }
  };
}

JobBody refresh_body(AppHandle& app) {
  return [app = &app](const std::string& job_id) {
    log::info(T, "Refreshing EHR token (Job ID: {})", job_id);
    try {
      app->emit(ehr_token_refresh_event, nullptr);
      log::info(T, "EHR token refresh event emitted to frontend (Job ID: {})", job_id);
    } catch (const std::exception& e) {
      log::error(T, "Failed to request refresh of EHR token - {}", e.what());
    }
  };
}

// Removes the refresh job with this id, logging the reason; a failure is only logged.
asio::awaitable<void> remove_refresh_job(CronScheduler& scheduler, std::string id, std::string_view reason) {
  log::info(T, "Removing EHR token refresh (Job ID: {}): {}", id, reason);
  auto removed = co_await scheduler.remove(id);
  // Not passed on to the caller: a replacement still goes on to add the new job, and a
  // cancellation still ends normally.
  if (!removed) log::warn(T, "Unable to remove EHR token refresh (Job ID: {}): {}", id, removed.error().name());
}

// What removing and asking need: a scheduler made earlier, and the id read as a UUID.
Result<std::string> existing_scheduler_and_id(const Scheduler& locked, std::string_view scheduled_job_id) {
  // Both removing and asking for the next run come through here, so both answer with this same
  // text.
  if (!locked.scheduler) {
    log::info(T, "Scheduler doesn't exist, no jobs to remove.");
    return reject("Scheduler doesn't exist, no jobs to remove");
  }
  auto id = os::parse_uuid(scheduled_job_id);
  if (!id) return reject("Invalid UUID: " + id.error().message());
  return id;
}

}  // namespace

nlohmann::ordered_json task_run_payload(const std::string& job_id, const TaskRun& run) {
  auto optional_text = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  // ordered_json keeps the order of insertion where plain json would sort the keys, so the order
  // of these assignments is the order in the payload.
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["scheduledJobId"] = job_id;
  p["projectId"] = run.project_id;
  // The JSON texts go in as strings and are not parsed: a text {"a":1} arrives as a string that
  // the receiver has to parse itself.
  p["templateVariables"] = run.template_variables;
  p["podIdentifiers"] = run.pod_identifiers;
  p["taskName"] = run.task_name;
  p["scheduleId"] = run.schedule_id;
  p["taskDefinition"] = run.task_definition;
  p["executeFromDate"] = optional_text(run.execute_from_date);
  p["executeUntilDate"] = optional_text(run.execute_until_date);
  p["datasetFilters"] = run.dataset_filters;
  return p;
}

// The text arguments are taken by value so that the coroutine frame owns them across its
// suspensions; app and state are references and must live until the command answers.
asio::awaitable<Result<std::string>> add_recurring_job_to_schedule(AppHandle& app, ManagedScheduler& state,
                                                                   SchedulerSetup setup, std::string cron, TaskRun run) {
  auto locked = co_await opening(state);
  if (auto made = co_await make_scheduler(app, *locked, setup); !made) co_return reject(made.error().name());
  log::info(T, "Creating job with schedule (Cron: {})", cron);
  auto job = Job::cron(cron, task_run_body(app, std::move(run)));
  // A cron text that is refused ends here, before anything is added. The log gets the full
  // message, the caller only the kind's name.
  if (!job) {
    log::info(T, "Error creating job (Cron: {}): {}", cron, unicode::quoted(job.error().message()));
    co_return reject("Unable to create job: " + std::string(job.error().name()));
  }
  log::info(T, "Adding job to schedule: (Cron: {})", cron);
  auto added = co_await locked->scheduler->add(std::move(*job));
  if (!added) co_return reject(fmt::format("Unable to add job to scheduler (Cron: {}): {}", cron, added.error().name()));
  log::info(T, "Job scheduled (ID: {}, Cron: {})", *added, cron);
  co_return *added;
}

asio::awaitable<Result<std::string>> add_single_run_job_to_schedule(AppHandle& app, ManagedScheduler& state,
                                                                    SchedulerSetup setup, std::string execute_at_date,
                                                                    TaskRun run) {
  auto locked = co_await opening(state);
  if (auto made = co_await make_scheduler(app, *locked, setup); !made) co_return reject(made.error().name());
  log::info(T, "Creating job to run on date (Date: {})", execute_at_date);
  auto at = parse_rfc3339(execute_at_date);
  if (!at) {
    // The parser's description of the fault alone.
    std::string fault = std::move(at).error().message();
    if (fault.starts_with(rfc3339_error_prefix)) fault.erase(0, rfc3339_error_prefix.size());
    co_return reject(fault);
  }
  // Rounded down to whole milliseconds, so a time ending in .1239 s counts as .123 s.
  const auto at_ms = std::chrono::floor<std::chrono::milliseconds>(at->instant);
  const auto left = at_ms - app.clock().wall();
  // Only a negative remainder is refused; a date equal to the present millisecond leaves zero and
  // is still scheduled.
  if (left < decltype(left)::zero()) co_return reject("Source duration value is out of range for the target type");
  // The remaining wall-clock time is carried over to the steady clock: with 90 s left the job is
  // due at steady now plus 90 s, and later changes to the system time do not move it.
  const auto instant = app.clock().now() + std::chrono::duration_cast<Clock::steady::duration>(left);
  // A single run has no date window, so both bounds are cleared and go out as null even if the
  // caller filled them in.
  run.execute_from_date.reset();
  run.execute_until_date.reset();
  auto job = Job::one_shot_at(instant, task_run_body(app, std::move(run)));
  log::info(T, "Adding job to scheduler (Date: {})", execute_at_date);
  auto added = co_await locked->scheduler->add(std::move(job));
  if (!added)
    co_return reject(fmt::format("Unable to add job to scheduler (Date: {}): {}", execute_at_date, added.error().name()));
  log::info(T, "Job scheduled (Date: {})", execute_at_date);
  co_return *added;
}

std::chrono::seconds ehr_refresh_delay(std::chrono::system_clock::time_point expires_at,
                                       std::chrono::system_clock::time_point now) {
  // For example, 95.7 s left becomes 95 and gives a wait of 65 s; 30 s or 29.9 s left gives none,
  // and so does an expiry 5 s ago.
  auto left = std::chrono::duration_cast<std::chrono::seconds>(expires_at - now);  // toward zero
  if (left < 0s) left = 0s;
  return left < 30s ? 0s : left - 30s;
}

// The caller must have made the scheduler already, as it is dereferenced without a check.
asio::awaitable<Result<std::string>> replace_ehr_token_refresh_job(Scheduler& locked, Job job) {
  // The id leaves the state before the first suspension, so if adding fails later the state does
  // not go on naming a job that was taken out.
  auto old = std::exchange(locked.ehr_token_refresh_job_id, std::nullopt);
  // The old job goes before the new one is added, so two refreshes are not left waiting side by
  // side unless the removal fails.
  if (old) co_await remove_refresh_job(*locked.scheduler, std::move(*old), "replaced by a newer token");
  auto added = co_await locked.scheduler->add(std::move(job));
  if (!added) co_return reject(added.error().name());
  locked.ehr_token_refresh_job_id = *added;
  co_return *added;
}

asio::awaitable<Result<std::string>> schedule_ehr_token_refresh(AppHandle& app, ManagedScheduler& state,
                                                                SchedulerSetup setup,
                                                                std::chrono::system_clock::time_point expires_at) {
  auto locked = co_await opening(state);
  if (auto made = co_await make_scheduler(app, *locked, setup); !made) co_return reject(made.error().name());
  log::info(T, "Scheduling EHR token refresh");
  // Worked out after the lock is held, so time spent waiting for other commands is already taken
  // off the delay.
  const auto delay = ehr_refresh_delay(expires_at, app.clock().wall());
  auto job = Job::one_shot_after(delay, refresh_body(app));
  auto replaced = co_await replace_ehr_token_refresh_job(*locked, std::move(job));
  if (!replaced) co_return std::unexpected(std::move(replaced).error());
  log::info(T, "EHR token refresh scheduled for {} seconds from now", delay.count());
  co_return *replaced;
}

// Does not create a scheduler: without one, or without a stored id, there is nothing to remove.
// The id is cleared even when the removal fails.
asio::awaitable<void> cancel_ehr_token_refresh(ManagedScheduler& state) {
  auto locked = co_await state.lock();
  auto id = std::exchange(locked->ehr_token_refresh_job_id, std::nullopt);
  if (locked->scheduler && id) co_await remove_refresh_job(*locked->scheduler, std::move(*id), "the EHR was disconnected");
}

asio::awaitable<Result<std::string>> remove_job_from_schedule(ManagedScheduler& state, std::string scheduled_job_id,
                                                              std::string reason) {
  auto locked = co_await opening(state);
  auto id = existing_scheduler_and_id(*locked, scheduled_job_id);
  if (!id) co_return std::unexpected(std::move(id).error());
  log::info(T, "Removing job from scheduler (ID: {}): {}", scheduled_job_id, reason);
  // Uses the id as the UUID parser returned it, while the log and error texts show the caller's
  // own spelling.
  auto removed = co_await locked->scheduler->remove(*id);
  if (!removed)
    co_return reject(
        fmt::format("Unable to remove job from scheduler (ID: {}): {}", scheduled_job_id, removed.error().name()));
  co_return std::string("Job removed.");
}

asio::awaitable<Result<std::string>> check_when_job_next_runs(ManagedScheduler& state, std::string scheduled_job_id) {
  auto locked = co_await opening(state);
  auto id = existing_scheduler_and_id(*locked, scheduled_job_id);
  if (!id) co_return std::unexpected(std::move(id).error());
  auto next = co_await locked->scheduler->next_tick_for_job(*id);
  if (!next) co_return reject(next.error().name());
  // Two layers: the result has been checked above, and the optional inside it is empty when the
  // job has no further run.
  std::string answer = *next ? date_time::format_rfc2822_utc(**next) : std::string("No next tick.");
  log::info(T, "Job will next run on: {}", answer);
  co_return answer;
}

}  // namespace corvanta::jobs
