// The task scheduler's managed state: the cron-expression scheduler that runs the scheduled task
// runs and the EHR token refresh, and the id of the current refresh job. The shell registers it
// at start with neither; the first scheduling command creates the scheduler. Every scheduling
// command holds the state's asynchronous lock across all of its awaited steps, so an addition and
// a removal never interleave and replacing the refresh job is one step for the others.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async_mutex.hpp"

namespace corvanta::jobs {

inline constexpr std::string_view task_scheduler_log_target = "desktop::task_scheduler::task_scheduler";

// The cron-expression scheduler (recurring jobs from a cron text in local time, one-shot jobs
// at an instant or after a delay, each known by a UUID).
class CronScheduler;

struct Scheduler {
  // None until a command that adds a job first needs one; then kept for the program's life.
  std::shared_ptr<CronScheduler> scheduler;
  // The current EHR token refresh job, as UUID text (36 characters, lower-case, 8-4-4-4-12).
  std::optional<std::string> ehr_token_refresh_job_id;
};

// The managed state: the record under its asynchronous lock.
using ManagedScheduler = AsyncMutexed<Scheduler>;

}  // namespace corvanta::jobs
