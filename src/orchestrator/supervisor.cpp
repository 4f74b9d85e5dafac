/*
 * Runs the supervision loop as one coroutine, together with the handle that starts it and passes
 * calls on to the core. A restart request leads to a start, a started orchestrator is watched, and
 * its end becomes a report from which Core::record_exit decides between a delayed relaunch and
 * giving up. State shared with other threads lives in Core, while the loop carries the next
 * request in a local variable. Its timed waits are cut into short sleeps with the shutdown flag
 * tested first, so shutdown wins over a request that arrives at the same time.
 */
#include "orchestrator/supervisor.hpp"

#include <algorithm>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator/start_one.hpp"

namespace corvanta::orchestrator {
namespace {

constexpr std::string_view log_target = supervisor_log_target;
namespace timing = supervisor_timing;

// The end of an interruptible wait.
struct Wake {
  enum class Kind { shutting_down, request, timed_out } kind;
  std::optional<RestartRequest> request;
};

// Waits up to `duration` in idle slices, ending early on shutdown or a pending request (which
// it takes). A duration of 0 answers after the two checks without sleeping.
asio::awaitable<Wake> sleep_or_interrupt(Core& core, Clock::steady::duration duration) {
  // Counts the slices asked for, not measured time: a relaunch delay of 15 s is 60 sleeps of 250
  // ms, with both checks run before each.
  Clock::steady::duration waited{0};
  for (;;) {
    if (core.is_shutting_down()) co_return Wake{Wake::Kind::shutting_down, std::nullopt};
    if (auto request = core.take_restart_request()) co_return Wake{Wake::Kind::request, std::move(request)};
    if (waited >= duration) co_return Wake{Wake::Kind::timed_out, std::nullopt};
    const auto slice = std::min<Clock::steady::duration>(duration - waited, timing::idle_slice);
    co_await core.clock().sleep_for(slice);
    waited += slice;
  }
}

// The end of a watch.
struct WatchEnd {
  enum class Kind { shutting_down, request, ended } kind;
  std::optional<RestartRequest> request;
  std::optional<ExitReport> report;
};

// After an exit: waits on the blocking pool until the orchestrator's ports are free, then
// releases the child. The answer only chooses a warning; the next start goes ahead anyway.
asio::awaitable<void> reap(Core& core, std::unique_ptr<SupervisedChild> child) {
  std::optional<bool> ports_free;
  std::string failure;
  try {
    // Named, not a temporary inside the co_await: g++ 12 destroys such a closure twice.
    auto wait = [owned = std::shared_ptr<SupervisedChild>(std::move(child))] { return owned->wait_for_group_exit(); };
    ports_free = co_await run_blocking(core.app().runtime().blocking_pool(), std::move(wait));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!ports_free) {
    log::warn(log_target, "Could not wait for the orchestrator's ports to be free: {}", failure);
  } else if (!*ports_free) {
    log::warn(log_target, "The orchestrator's ports were still taken after it was killed; starting one again anyway.");
  }
}

// Watches the owned orchestrator until it ends, a request arrives or the program shuts down.
asio::awaitable<WatchEnd> watch(Core& core) {
  // Adds up the 2 s sleeps and leaves out the time the checks take, so the first health check
  // comes after 15 sleeps. An orchestrator that does not answer from the start is stopped at the
  // tenth check, after 300 s of sleeps.
  Clock::steady::duration since_check{0};
  std::uint32_t failed_in_a_row = 0;
  for (;;) {
    if (core.is_shutting_down()) co_return WatchEnd{WatchEnd::Kind::shutting_down, std::nullopt, std::nullopt};
    if (auto request = core.take_restart_request())
      co_return WatchEnd{WatchEnd::Kind::request, std::move(request), std::nullopt};
    if (auto ended = core.poll_exit()) {
      // Waiting here holds back the next start, which could otherwise compete with leftovers of
      // the old process group for the ports.
      co_await reap(core, std::move(ended->child));
      co_return WatchEnd{WatchEnd::Kind::ended, std::nullopt, std::move(ended->report)};
    }

    if (since_check >= timing::health_period) {
      since_check = Clock::steady::duration::zero();
      HealthCheck* health = core.health_check();
      if (!health) {
        failed_in_a_row = 0;
      } else if (auto answered = co_await health->check(); answered) {
        failed_in_a_row = 0;
      } else {
        log::debug(log_target, "Orchestrator health check failed: {}", answered.error().message());
        if (failed_in_a_row < std::numeric_limits<std::uint32_t>::max()) ++failed_in_a_row;
        if (failed_in_a_row >= timing::unresponsive_limit) {
          log::error(log_target, "The orchestrator has not answered /health for {} polls; stopping it to start it again.",
                     failed_in_a_row);
          auto report = co_await core.stop_current(RestartReason::Unresponsive);
          // No report means that the core had no child left to stop: stop_blocking has taken it
          // since the poll above, so the task ends.
          if (!report) co_return WatchEnd{WatchEnd::Kind::shutting_down, std::nullopt, std::nullopt};
          co_return WatchEnd{WatchEnd::Kind::ended, std::nullopt, std::move(report)};
        }
        log::warn(log_target, "The orchestrator is not answering /health ({} poll(s) in a row).", failed_in_a_row);
      }
    }

    co_await core.clock().sleep_for(timing::watch_interval);
    since_check += timing::watch_interval;
  }
}

// Folds every cause other than Unresponsive into Crash, so a failed start for ConfigChange is
// shown as Crash while its retry keeps the original request.
RestartReason relaunch_reason(const ExitReport& report) {
  return report.caused_by == RestartReason::Unresponsive ? RestartReason::Unresponsive : RestartReason::Crash;
}

}  // namespace

asio::awaitable<void> supervise(std::shared_ptr<Core> core) {
  // Taken before the first wait, so that the request stored by SupervisorHandle::start is served
  // without an idle slice.
  std::optional<RestartRequest> request = core->take_restart_request();
  for (;;) {
    if (!request) {
      if (core->is_shutting_down()) co_return;
      auto wake = co_await sleep_or_interrupt(*core, timing::idle_slice);
      if (wake.kind == Wake::Kind::shutting_down) co_return;
      request = wake.kind == Wake::Kind::request ? std::move(wake.request) : core->take_restart_request();
      continue;
    }
    if (core->is_shutting_down()) co_return;

    RestartRequest current = std::move(*request);
    // A moved-from optional still holds a value, so without the reset the test at the top of the
    // loop would take the old request for a new one.
    request.reset();
    // After a watch that ended with a request the child is already stopped, and stop_current then
    // finds none and returns at once.
    if (stops_running_orchestrator(current.reason)) co_await core->stop_current(current.reason);

    ExitReport outcome;
    RestartRequest retry;
    auto started = co_await start_one(core, current.settings, current.reason);
    if (!started) {
      const std::string& error = started.error().message();
      if (!stops_running_orchestrator(current.reason)) log::error(log_target, "Could not start the orchestrator: {}", error);
      outcome.caused_by = current.reason;
      outcome.description = fmt::format("could not be started: {}", error);
      // The retry keeps the settings and reason of the failed request, whereas a relaunch after an
      // ended run carries no settings.
      retry = std::move(current);
    } else if (*started) {
      co_return;
    } else {
      auto end = co_await watch(*core);
      if (end.kind == WatchEnd::Kind::shutting_down) co_return;
      if (end.kind == WatchEnd::Kind::request) {
        // The report is dropped, so a requested stop goes past record_exit: it adds no failure and
        // brings no relaunch delay.
        co_await core->stop_current(end.request->reason);
        request = std::move(end.request);
        continue;
      }
      outcome = std::move(*end.report);
      retry = RestartRequest{std::nullopt, relaunch_reason(outcome)};
    }

    const RestartReason shown_reason = relaunch_reason(outcome);
    const RestartDecision decision = core->record_exit(std::move(outcome));
    if (core->is_shutting_down()) co_return;
    const bool relaunch_enabled = core->relaunch_enabled();
    if (decision.relaunch && relaunch_enabled) {
      core->set_state(SupervisorState::Relaunching{decision.attempt,
                                                   static_cast<std::uint64_t>(decision.delay.count()), shown_reason});
      auto wake = co_await sleep_or_interrupt(*core, decision.delay);
      if (wake.kind == Wake::Kind::shutting_down) co_return;
      request = wake.kind == Wake::Kind::request ? std::move(wake.request) : std::optional(std::move(retry));
    } else {
      // The policy gives 3 when the series is used up; if it would have relaunched and the switch
      // alone forbids it, 0 is shown.
      const std::uint8_t attempts = decision.relaunch ? 0 : decision.attempts;
      log::error(log_target, "Not starting the orchestrator again after {} attempt(s): {}", attempts,
                 relaunch_enabled ? "it keeps stopping" : "relaunching is switched off in this site's configuration");
      // The local request is empty here, so the loop goes back to idling and a later request can
      // still start an orchestrator.
      core->set_state(SupervisorState::Stopped{attempts, relaunch_enabled});
    }
  }
}

SupervisorHandle SupervisorHandle::start(AppHandle& app, SettingsMap settings, SupervisorServices services) {
  // Read before the settings and services are moved into the core.
  const bool relaunch_enabled = services.settings->auto_relaunch_enabled(settings);
  auto core = std::make_shared<Core>(app, std::move(services), SupervisorState::Starting{},
                                     RestartRequest{std::move(settings), RestartReason::AppStart}, relaunch_enabled);
  // The task holds its own reference, so the core stays alive even if the handle goes first.
  app.runtime().spawn(supervise(core));
  return SupervisorHandle(std::move(core));
}

SupervisorHandle SupervisorHandle::unmanaged(AppHandle& app, SupervisorServices services) {
  auto core = std::make_shared<Core>(app, std::move(services), SupervisorState::Unmanaged{}, std::nullopt, true);
  app.runtime().spawn(supervise(core));
  return SupervisorHandle(std::move(core));
}

void SupervisorHandle::request_restart(RestartReason reason, std::optional<SettingsMap> settings) const {
  core_->request_restart(reason, std::move(settings));
}

void SupervisorHandle::stop_blocking() const { core_->stop_blocking(); }

SupervisorEvent get_orchestrator_supervisor_state(const SupervisorHandle& supervisor) { return supervisor.snapshot(); }

}  // namespace corvanta::orchestrator
