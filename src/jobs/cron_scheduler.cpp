/*
 * Runs jobs on the shared runtime, each from its own coroutine that sleeps on the injected clock
 * until the job is due. add computes the first due time, puts the entry in the map and spawns the
 * task; that task and the map then share the entry. Removal takes the entry out of the map and
 * sets its flag, which the task reads under the mutex when it next wakes. Recurring jobs are timed
 * by the wall clock, one-shot jobs by the monotonic one. start has to come before add, remove and
 * next_tick_for_job, which otherwise answer NotStarted.
 */
#include "jobs/cron_scheduler.hpp"

#include <exception>

#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "base/runtime.hpp"

namespace corvanta::jobs {
namespace {

constexpr std::string_view T = "desktop::task_scheduler::cron_scheduler";

// std::unexpected converts to a CronResult of any value type, so one helper serves every return
// type here.
std::unexpected<CronError> cron_fail(CronErrorKind kind, std::string message) {
  return std::unexpected(CronError{kind, std::move(message)});
}

}  // namespace

std::string_view kind_name(CronErrorKind kind) {
  switch (kind) {
    case CronErrorKind::ParseSchedule: return "ParseSchedule";
    case CronErrorKind::NoRuntime: return "NoRuntime";
    case CronErrorKind::AlreadyStarted: return "AlreadyStarted";
    case CronErrorKind::NotStarted: return "NotStarted";
  }
  // Reached only by a value cast into the enum from outside its enumerators.
  return "Unknown";
}

struct CronScheduler::Entry {
  Job job;
  // Guarded by the scheduler's mutex_. Erasing from the map does not end the waiting task, which
  // holds its own pointer to the entry; this flag does.
  bool removed = false;
  std::optional<std::chrono::sys_seconds> next;    // a recurring job's next run
  std::optional<Clock::steady::time_point> at;     // a one-shot job's instant
};

// ---- Job --------------------------------------------------------------------------------------

Job::Job(JobBody body) : id_(os::new_uuid_v4()), body_(std::move(body)) {}

// Parses before building the job, so a bad text yields the parser's message under ParseSchedule
// and no id is generated.
CronResult<Job> Job::cron(std::string_view text, JobBody body) {
  auto schedule = CronSchedule::parse(text);
  if (!schedule) return cron_fail(CronErrorKind::ParseSchedule, std::move(schedule).error().message());
  Job job(std::move(body));
  job.schedule_ = std::move(*schedule);
  return job;
}

Job Job::one_shot_at(Clock::steady::time_point at, JobBody body) {
  Job job(std::move(body));
  job.at_ = at;
  return job;
}

Job Job::one_shot_after(Clock::steady::duration delay, JobBody body) {
  Job job(std::move(body));
  job.after_ = delay;
  return job;
}

// ---- CronScheduler ----------------------------------------------------------------------------

CronResult<std::shared_ptr<CronScheduler>> CronScheduler::create(Clock& clock, Runtime* runtime, TimeZone zone) {
  // Checked here because the constructor takes a reference, which cannot be null.
  if (!runtime) return cron_fail(CronErrorKind::NoRuntime, "there is no runtime to run jobs on");
  // Plain new, since std::make_shared cannot reach the private constructor. The object has to be
  // owned by a shared_ptr: add calls shared_from_this.
  return std::shared_ptr<CronScheduler>(new CronScheduler(clock, *runtime, zone));
}

asio::awaitable<CronResult<void>> CronScheduler::start() {
  std::lock_guard g(mutex_);
  if (started_) co_return cron_fail(CronErrorKind::AlreadyStarted, "the scheduler is already running");
  started_ = true;
  co_return CronResult<void>();
}

// Rounds down to match next_after, which looks strictly later: at 12:00:00.4 the search starts
// from 12:00:00, so 12:00:01 is still found and 12:00:00 is not run again.
std::chrono::sys_seconds CronScheduler::wall_seconds() const {
  return std::chrono::floor<std::chrono::seconds>(clock_.wall());
}

asio::awaitable<CronResult<std::string>> CronScheduler::add(Job job) {
  auto entry = std::make_shared<Entry>(Entry{std::move(job)});
  const std::string id = entry->job.id();
  const bool recurring = entry->job.schedule_.has_value();
  {
    std::lock_guard g(mutex_);
    if (!started_) co_return cron_fail(CronErrorKind::NotStarted, "the scheduler is not running");
    // A schedule with no further run leaves next empty; the job still gets its id, and its task
    // erases it on the first pass.
    if (recurring) entry->next = entry->job.schedule_->next_after(wall_seconds(), zone_);
    else entry->at = entry->job.at_ ? *entry->job.at_ : clock_.now() + entry->job.after_.value_or(Clock::steady::duration{});
    // Has to precede the spawn: a job that is due at once could otherwise erase itself before
    // being inserted and leave a spent entry in the map.
    jobs_.insert_or_assign(id, entry);
  }
  if (recurring) runtime_.spawn(run_recurring(shared_from_this(), entry));
  else runtime_.spawn(run_once(shared_from_this(), entry));
  co_return id;
}

asio::awaitable<CronResult<void>> CronScheduler::remove(std::string id) {
  std::lock_guard g(mutex_);
  if (!started_) co_return cron_fail(CronErrorKind::NotStarted, "the scheduler is not running");
  if (auto it = jobs_.find(id); it != jobs_.end()) {
    it->second->removed = true;
    jobs_.erase(it);
  }
  co_return CronResult<void>();
}

asio::awaitable<CronResult<std::optional<std::chrono::sys_seconds>>> CronScheduler::next_tick_for_job(std::string id) {
  using Answer = std::optional<std::chrono::sys_seconds>;
  std::lock_guard g(mutex_);
  if (!started_) co_return cron_fail(CronErrorKind::NotStarted, "the scheduler is not running");
  auto it = jobs_.find(id);
  if (it == jobs_.end()) co_return Answer();
  const Entry& entry = *it->second;
  if (entry.at) {
    // A one-shot instant is monotonic, so the remaining wait is added to the wall clock. With 90 s
    // left at 12:00:00.7 the answer is 12:01:30; an overdue job counts as zero left and answers
    // the present second.
    const auto left = std::max(*entry.at - clock_.now(), Clock::steady::duration::zero());
    co_return Answer(std::chrono::floor<std::chrono::seconds>(clock_.wall() + left));
  }
  co_return entry.next;
}

std::size_t CronScheduler::job_count() const {
  std::lock_guard g(mutex_);
  return jobs_.size();
}

// Called without the mutex, so a body may call back into the scheduler. A std::exception is logged
// and goes no further, which keeps a recurring job's loop alive for its next run.
void CronScheduler::fire(const Entry& entry) {
  try {
    if (entry.job.body_) entry.job.body_(entry.job.id());
  } catch (const std::exception& e) {
    log::error(T, "Job {} failed: {}", entry.job.id(), e.what());
  }
}

asio::awaitable<void> CronScheduler::run_recurring(std::shared_ptr<CronScheduler> self, std::shared_ptr<Entry> entry) {
  Clock& clock = self->clock_;
  while (true) {
    std::optional<std::chrono::sys_seconds> next;
    {
      std::lock_guard g(self->mutex_);
      if (entry->removed) co_return;
      next = entry->next;
      if (!next) {
        // No further run: the job is spent.
        entry->removed = true;
        self->jobs_.erase(entry->job.id());
        co_return;
      }
    }
    const auto now = clock.wall();
    if (now < *next) {
      // Rounded up so that the wait never ends short of the due time through rounding. A run 150 s
      // away is reached in waits of 60, 60 and 30 s, with the wall clock and the removed flag read
      // again after each.
      const auto left = std::chrono::ceil<Clock::steady::duration>(*next - now);
      co_await clock.sleep_for(std::min<Clock::steady::duration>(left, longest_wait));
      continue;
    }
    {
      // The lock was released since the first check, so removal is tested again. next is advanced
      // before the body runs, so next_tick_for_job already answers the following run during it.
      // The max keeps the search from going back to the run being fired if the wall clock is set
      // back between the two readings.
      std::lock_guard g(self->mutex_);
      if (entry->removed) co_return;
      // Runs missed while the machine slept are not made up: the next one comes after now.
      entry->next = entry->job.schedule_->next_after(std::max(*next, self->wall_seconds()), self->zone_);
    }
    self->fire(*entry);
  }
}

asio::awaitable<void> CronScheduler::run_once(std::shared_ptr<CronScheduler> self, std::shared_ptr<Entry> entry) {
  Clock& clock = self->clock_;
  const auto at = *entry->at;
  while (clock.now() < at) co_await clock.sleep_for(at - clock.now());
  {
    // Testing the flag and erasing the entry under one lock settles a race with remove: either
    // remove comes first and the body is not called, or the job is spent and remove finds nothing.
    std::lock_guard g(self->mutex_);
    if (entry->removed) co_return;
    entry->removed = true;
    self->jobs_.erase(entry->job.id());
  }
  self->fire(*entry);
}

}  // namespace corvanta::jobs
