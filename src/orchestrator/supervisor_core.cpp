/*
 * Keeps the supervisor's shared state behind one mutex and passes ownership of the child process
 * through it. A launch is announced with begin_launch and its child given to adopt; later one of
 * poll_exit, stop_current and stop_blocking takes the child out under the lock. A counter of
 * launches and stops under way tells stop_blocking when it has to wait for a child it cannot see.
 * Once the shutdown flag is set, new launches, adoptions and restart requests are turned away.
 * State changes are published after the lock is released, because publishing takes it again.
 */
#include "orchestrator/supervisor_core.hpp"

#include "orchestrator/startup_install.hpp"

#include <algorithm>
#include <exception>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"

namespace corvanta::orchestrator {
namespace {

constexpr std::string_view log_target = supervisor_log_target;

// "code=1", "signal=SIGSEGV" or "code=unknown".
std::string end_word(const ExitReport& report) {
  if (report.exit_code) return fmt::format("code={}", *report.exit_code);
  if (report.signal) return fmt::format("signal={}", *report.signal);
  return "code=unknown";
}

// Drops a stop's child only after the stop has ended, and tells the core the hand is free.
class ChildInHand {
 public:
  explicit ChildInHand(std::function<void()> release) : release_(std::move(release)) {}
  ~ChildInHand() { release_(); }
  ChildInHand(const ChildInHand&) = delete;
  ChildInHand& operator=(const ChildInHand&) = delete;

 private:
  std::function<void()> release_;
};

}  // namespace

bool stops_running_orchestrator(RestartReason reason) {
  return reason == RestartReason::ConfigChange || reason == RestartReason::Update ||
         reason == RestartReason::KeyRestore;
}

// Crash, Unresponsive and AppStart are left out, so a restart for one of them carries on the
// current series.
bool resets_failures(RestartReason reason) {
  return stops_running_orchestrator(reason) || reason == RestartReason::Shutdown;
}

Core::Core(AppHandle& app, SupervisorServices services, SupervisorState initial,
           std::optional<RestartRequest> pending, bool relaunch_enabled)
    : app_(app), services_(std::move(services)) {
  inner_.state = std::move(initial);
  inner_.pending = std::move(pending);
  inner_.relaunch_enabled = relaunch_enabled;
}

Core::~Core() = default;

SupervisorEvent Core::snapshot() const {
  std::lock_guard g(mutex_);
  return {inner_.state, inner_.failures, inner_.last_exit};
}

void Core::set_state(SupervisorState state) {
  {
    std::lock_guard g(mutex_);
    // Shutting down is final: a run that ends meanwhile changes nothing the window sees.
    if (inner_.state == state || inner_.state.is<SupervisorState::ShuttingDown>()) return;
    inner_.state = std::move(state);
  }
  publish();
}

void Core::publish() {
  const SupervisorEvent event = snapshot();
  log::info(log_target, "Orchestrator supervisor: {}", event.state.debug());
  try {
    app_.emit(supervisor_state_event, nlohmann::ordered_json(event));
  } catch (const std::exception& e) {
    log::warn(log_target, "Could not emit the supervisor state: {}", e.what());
  }
}

std::optional<RestartRequest> Core::take_restart_request() {
  std::lock_guard g(mutex_);
  // Exchanging rather than moving leaves the member empty; a moved-from optional would still count
  // as a pending request.
  return std::exchange(inner_.pending, std::nullopt);
}

bool Core::is_shutting_down() const {
  std::lock_guard g(mutex_);
  return inner_.shutting_down;
}

bool Core::relaunch_enabled() const {
  std::lock_guard g(mutex_);
  return inner_.relaunch_enabled;
}

std::optional<LastLaunch> Core::last_launch() const {
  std::lock_guard g(mutex_);
  return inner_.last_launch;
}

std::uint64_t Core::uptime_secs(Clock::steady::time_point started) const {
  const auto elapsed = clock().now() - started;
  if (elapsed <= Clock::steady::duration::zero()) return 0;
  // Cuts fractions off: a run of 299.9 s gives 299 and still counts as short.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

void Core::request_restart(RestartReason reason, std::optional<SettingsMap> settings) {
  log::info(log_target, "Orchestrator restart requested ({})", text(reason));
  bool ignored = false;
  {
    std::lock_guard g(mutex_);
    if (inner_.shutting_down) {
      ignored = true;
    } else {
      inner_.pending = RestartRequest{std::move(settings), reason};
      // Reset when the request is stored, before it is served: after two failures a ConfigChange
      // sets 0, and the next short run is failure 1 with no delay.
      if (resets_failures(reason)) inner_.failures = 0;
    }
  }
  if (ignored) log::info(log_target, "Ignoring the restart: the app is shutting down.");
}

std::optional<EndedRun> Core::poll_exit() {
  std::optional<std::string> check_error;
  std::optional<EndedRun> ended;
  {
    std::lock_guard g(mutex_);
    if (!inner_.child) return std::nullopt;
    auto& child = *inner_.child;
    auto checked = child.try_wait();
    if (checked && !*checked) return std::nullopt;

    ExitReport report;
    report.pid = child.pid();
    report.uptime_secs = uptime_secs(child.started());
    if (checked) {
      auto d = describe_exit(**checked);
      report.exit_code = d.exit_code;
      report.signal = std::move(d.signal);
      report.description = std::move(d.description);
    } else {
      // A check that fails is handled as an end: the child is taken out and killed below, so that
      // a relaunch does not run beside it.
      check_error = checked.error().message();
      report.description = fmt::format("could not be checked on: {}", *check_error);
    }
    ended = EndedRun{std::move(report), std::move(inner_.child)};
  }
  // Whatever is left of its group goes with it. The child is out of the core now, so this
  // needs no lock (and the kill may log).
  ended->child->kill();
  if (check_error) log::error(log_target, "Could not check whether the orchestrator is alive: {}", *check_error);
  return ended;
}

RestartDecision Core::record_exit(ExitReport report) {
  const std::string line = fmt::format("pid={} {} uptime={}s {}", report.pid, end_word(report),
                                       report.uptime_secs, report.description);
  RestartDecision decision;
  {
    std::lock_guard g(mutex_);
    // A stop for Unresponsive counts at any uptime: ten failed checks take about 300 s, which
    // would otherwise pass as a long run.
    const bool counts = report.uptime_secs < static_cast<std::uint64_t>(supervisor_timing::short_run.count()) ||
                        report.caused_by == RestartReason::Unresponsive;
    inner_.last_exit = std::move(report);
    if (counts) {
      if (inner_.failures < 255) ++inner_.failures;
    } else {
      // A long run starts a new series at 1, not 0, because this end is itself the first failure
      // and gets the relaunch without delay.
      inner_.failures = 1;
    }
    // With 3 failures on record another makes 4, which is cut back to 3; relaunch stays false and
    // attempts is 3.
    if (inner_.failures > supervisor_timing::failure_limit) {
      inner_.failures = supervisor_timing::failure_limit;
      decision.attempts = supervisor_timing::failure_limit;
    } else {
      decision.relaunch = true;
      decision.attempt = inner_.failures;
      // Both branches above leave at least 1, so the index stays in range: failures 1, 2 and 3
      // give 0, 15 and 60 s.
      decision.delay = supervisor_timing::relaunch_delays[inner_.failures - 1];
    }
  }
  log::error(log_target, "Orchestrator stopped unexpectedly: {}", line);
  return decision;
}

// Replaces the last report and leaves the failure count alone. Without a status the report has
// neither exit code nor signal, which end_word shows as code=unknown.
ExitReport Core::record_stop(std::uint32_t pid, std::uint64_t uptime_secs, std::optional<std::int32_t> status,
                             RestartReason reason) {
  ExitReport report;
  report.pid = pid;
  report.uptime_secs = uptime_secs;
  if (status) {
    auto d = describe_exit(*status);
    report.exit_code = d.exit_code;
    report.signal = std::move(d.signal);
  }
  report.caused_by = reason;
  report.description = fmt::format("was stopped to restart it ({})", text(reason));
  std::lock_guard g(mutex_);
  inner_.last_exit = report;
  return report;
}

void Core::release_child_in_hand() {
  std::lock_guard g(mutex_);
  --inner_.children_in_hand;
}

asio::awaitable<std::optional<ExitReport>> Core::stop_current(RestartReason reason) {
  std::unique_ptr<SupervisedChild> child;
  {
    std::lock_guard g(mutex_);
    if (!inner_.child) co_return std::nullopt;
    child = std::move(inner_.child);
    // Raised in the same locked section that empties the core, so stop_blocking sees either the
    // child or the count.
    ++inner_.children_in_hand;
  }
  ChildInHand hand([this] { release_child_in_hand(); });
  set_state(SupervisorState::Starting{});
  const ChildStopped stopped = co_await child->stop_async();
  // Destroyed by hand because locals go in reverse order: the count would otherwise be lowered
  // while the child still exists.
  child.reset();
  log::info(log_target, "Orchestrator stopped ({}): {}", text(reason), stopped.outcome);
  co_return record_stop(stopped.pid, stopped.uptime_secs, stopped.status, reason);
}

bool Core::begin_launch() {
  std::lock_guard g(mutex_);
  // Testing the flag and raising the count under one lock leaves no gap: stop_blocking either
  // makes this fail or finds the count raised.
  if (inner_.shutting_down) return false;
  ++inner_.children_in_hand;
  return true;
}

void Core::end_launch() { release_child_in_hand(); }

asio::awaitable<void> Core::sweep_previous_runs() {
  bool swept;
  {
    std::lock_guard g(mutex_);
    // Marked as done before the sweep is awaited, so a sweep that throws is not tried again.
    swept = std::exchange(inner_.swept_previous_runs, true);
  }
  if (!swept) co_await services_.processes->sweep_previous_runs();
}

std::unique_ptr<SupervisedChild> Core::adopt(std::unique_ptr<SupervisedChild> child, SettingsMap settings) {
  {
    std::lock_guard g(mutex_);
    // Refused once shutdown has begun, since stop_blocking may already have looked for a child;
    // the caller then has to stop this one.
    if (inner_.shutting_down) return child;
    const auto pid = child->pid();
    inner_.last_launch = LastLaunch{child->executable(), std::move(settings)};
    inner_.child = std::move(child);
    // Written directly because set_state would lock the mutex again; child and state thus become
    // visible together.
    inner_.state = SupervisorState::Running{pid};
  }
  publish();
  return nullptr;
}

asio::awaitable<bool> Core::adopt_or_stop(std::unique_ptr<SupervisedChild> child, SettingsMap settings) {
  auto refused = adopt(std::move(child), std::move(settings));
  if (!refused) co_return false;
  log::info(log_target, "The app started shutting down while an orchestrator was starting; stopping it again.");
  co_await refused->stop_async();
  co_return true;
}

HealthCheck* Core::health_check() {
  if (health_state_ == HealthState::unopened) {
    auto opened = services_.health->open();
    if (opened) {
      health_state_ = HealthState::open;
    } else {
      health_state_ = HealthState::off;
      log::warn(log_target, "Could not build a client to check on the orchestrator: {}", opened.error().message());
    }
  }
  // On null, watch keeps its count of failed checks at 0 and does not stop an orchestrator as
  // unresponsive.
  return health_state_ == HealthState::open ? services_.health.get() : nullptr;
}

void Core::stop_blocking() {
  {
    std::lock_guard g(mutex_);
    // Set before anything else so that no launch, adoption or request gets in while the child is
    // taken out below.
    inner_.shutting_down = true;
  }
  // A download or a confirmation under way can last minutes: it ends now and stops what it
  // spawned, well within the wait below.
  if (services_.install) services_.install->shutting_down();
  set_state(SupervisorState::ShuttingDown{});

  std::unique_ptr<SupervisedChild> child;
  bool in_hand = false;
  {
    std::lock_guard g(mutex_);
    child = std::move(inner_.child);
    in_hand = inner_.children_in_hand > 0;
  }

  if (!child && in_hand) {
    // A launch under way may already have spawned an orchestrator, or a stop under way still
    // holds one; both end by themselves now that the flag is set (an adoption refuses the
    // child and stops it), so wait for that rather than leave a process behind.
    log::info(log_target, "An orchestrator is being started or stopped; waiting for it before the app exits.");
    const auto deadline = clock().now() + supervisor_timing::handover_wait;
    for (;;) {
      // The blocked thread must not be one the task needs: the launch or stop waited for runs
      // there and could not finish.
      clock().sleep_blocking(supervisor_timing::handover_poll);
      {
        std::lock_guard g(mutex_);
        in_hand = inner_.children_in_hand > 0;
      }
      if (!in_hand) break;
      if (clock().now() >= deadline) {
        log::warn(log_target, "The orchestrator being started or stopped was not done after {}s; the app exits anyway.",
                  supervisor_timing::handover_wait.count());
        return;
      }
    }
    log::info(log_target, "The orchestrator that was being started or stopped is stopped; the app can exit.");
    return;
  }

  if (!child) {
    log::info(log_target, "No orchestrator was running.");
    return;
  }

  // Measured before the stop, which would otherwise add its own duration to the uptime.
  const auto uptime = uptime_secs(child->started());
  const std::string outcome = child->stop_blocking();
  log::info(log_target, "Orchestrator stopped ({}): {}", text(RestartReason::Shutdown), outcome);
  std::optional<std::int32_t> status;
  if (auto checked = child->try_wait(); checked) status = *checked;
  // Not followed by publish: a later snapshot shows this report, but this call sends no event with
  // it.
  record_stop(child->pid(), uptime, status, RestartReason::Shutdown);
  child.reset();
  log::info(log_target, "Orchestrator stopped; the app can exit.");
}

}  // namespace corvanta::orchestrator
