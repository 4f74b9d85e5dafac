// The cron-expression scheduler behind the task scheduler: recurring jobs from a cron text in
// the scheduler's time zone, one-shot jobs at a monotonic instant or after a delay, each known
// by a fresh version-4 UUID. All time comes from the injected clock; each job waits on its own
// task of the shared runtime and calls its body there, with its own id, each time it fires.
//
//   auto scheduler = CronScheduler::create(clock, &runtime, TimeZone::local());
//   co_await (*scheduler)->start();
//   auto job = Job::cron("0 30 9 * * MON-FRI", [](const std::string& id) { ... });
//   auto id = co_await (*scheduler)->add(std::move(*job));
//
// Errors carry a kind, shown by its name ("ParseSchedule"), and a description.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "jobs/cron_schedule.hpp"

namespace corvanta {
class Runtime;
}

namespace corvanta::jobs {

enum class CronErrorKind {
  ParseSchedule,    // a cron text that does not parse
  NoRuntime,        // no runtime to run the jobs on
  AlreadyStarted,   // start asked twice
  NotStarted,       // a job added to, removed from or asked of a scheduler that is not started
};

std::string_view kind_name(CronErrorKind kind);

struct CronError {
  CronErrorKind kind;
  std::string description;

  std::string_view name() const { return kind_name(kind); }
  const std::string& message() const { return description; }
};

template <typename T>
using CronResult = Result<T, CronError>;

using JobBody = std::function<void(const std::string& job_id)>;

// A job built and not yet added; it has its id from the start.
class Job {
 public:
  // A recurring job, evaluated in the scheduler's zone.
  static CronResult<Job> cron(std::string_view text, JobBody body);
  // Fires once at a monotonic instant (at once when it has passed).
  static Job one_shot_at(Clock::steady::time_point at, JobBody body);
  // Fires once, this long after it is added.
  static Job one_shot_after(Clock::steady::duration delay, JobBody body);

  const std::string& id() const { return id_; }

 private:
  friend class CronScheduler;
  Job(JobBody body);

  std::string id_;
  std::optional<CronSchedule> schedule_;
  std::optional<Clock::steady::time_point> at_;
  std::optional<Clock::steady::duration> after_;
  JobBody body_;
};

class CronScheduler : public std::enable_shared_from_this<CronScheduler> {
 public:
  // The longest single wait of a recurring job: it looks at the wall clock again at least this
  // often, so a changed clock or a machine that slept moves its firing.
  static constexpr std::chrono::seconds longest_wait{60};

  // The runtime must outlive the scheduler's jobs.
  static CronResult<std::shared_ptr<CronScheduler>> create(Clock& clock, Runtime* runtime, TimeZone zone);

  asio::awaitable<CronResult<void>> start();
  // Answers the job's id.
  asio::awaitable<CronResult<std::string>> add(Job job);
  // Removing an id the scheduler does not know (or a one-shot job that has fired) succeeds.
  asio::awaitable<CronResult<void>> remove(std::string id);
  // The job's next run in UTC; none for an id it does not know or a job with no further run.
  asio::awaitable<CronResult<std::optional<std::chrono::sys_seconds>>> next_tick_for_job(std::string id);

  const TimeZone& zone() const { return zone_; }
  std::size_t job_count() const;

 private:
  struct Entry;

  CronScheduler(Clock& clock, Runtime& runtime, TimeZone zone) : clock_(clock), runtime_(runtime), zone_(zone) {}

  static asio::awaitable<void> run_recurring(std::shared_ptr<CronScheduler> self, std::shared_ptr<Entry> entry);
  static asio::awaitable<void> run_once(std::shared_ptr<CronScheduler> self, std::shared_ptr<Entry> entry);
  void fire(const Entry& entry);
  std::chrono::sys_seconds wall_seconds() const;

  Clock& clock_;
  Runtime& runtime_;
  const TimeZone zone_;
  mutable std::mutex mutex_;  // guards the members below and every entry's state
  bool started_ = false;
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> jobs_;
};

}  // namespace corvanta::jobs
