/*
 * Gathers facts about the run as key=value pairs, renders them as one log line and keeps that line
 * coming back in the log. start writes the first line, hooks log rotations and spawns the run
 * coroutine on the application's runtime. The coroutine and the rotation hook share one
 * Restatement: both move its due time under the mutex and write the line outside it.
 */
#include "jobs/system_info_log.hpp"

#include <unistd.h>

#include "base/app_handle.hpp"
#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "base/runtime.hpp"
#include "base/unicode.hpp"
#include "build_settings.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator_update/sdk_version.hpp"

namespace corvanta::jobs::system_info_log {
namespace {

constexpr std::string_view T = log_target;

void write_line(const AppHandle& app, std::optional<std::string_view> version) {
  // Checked first so that the host facts are not gathered when info lines are off.
  if (!log::enabled(log::Level::info, T)) return;
  log::info(T, "{}", system_info_line(system_info(app, version)));
}

}  // namespace

Pairs system_info(const AppHandle& app, std::optional<std::string_view> orchestrator_version) {
  Pairs pairs;
  if (auto id = app.try_state<orchestrator::ManagedOrchestratorId>()) pairs.emplace_back("launch_id", id->get().uuid);
  pairs.emplace_back("desktop_app_version", std::string(build::app_version));
  if (orchestrator_version) pairs.emplace_back("sdk_version", std::string(*orchestrator_version));
  pairs.emplace_back("os", std::string(build::target_os));
  pairs.emplace_back("os_version", os::os_version());
  pairs.emplace_back("arch", std::string(os::architecture()));
  pairs.emplace_back("hostname", os::host_name());
  pairs.emplace_back("pid", std::to_string(::getpid()));
  return pairs;
}

std::string system_info_line(const Pairs& pairs) {
  std::string line = "System Information:";
  for (const auto& [key, value] : pairs) {
    line += ' ';
    line += key;
    line += '=';
    if (value.empty() || unicode::contains_white_space(value)) line += unicode::quoted(value);
    else line += value;
  }
  return line;
}

Restatement::Restatement(Clock& clock, std::function<void()> write_line)
    : clock_(clock), write_line_(std::move(write_line)), due_(clock.now() + restate_period) {}

void Restatement::rotated() {
  {
    // The due time moves first and the lock is dropped before the line is written: writing can
    // itself rotate the log and lead back here, and the mutex is not recursive.
    std::lock_guard g(mutex_);
    due_ = clock_.now() + restate_period;
  }
  write_line_();
}

asio::awaitable<void> Restatement::run(std::shared_ptr<Restatement> self) {
  Clock& clock = self->clock_;
  while (true) {
    Clock::steady::time_point due;
    {
      std::lock_guard g(self->mutex_);
      due = self->due_;
    }
    const auto now = clock.now();
    if (now < due) {
      co_await clock.sleep_for(due - now);
      continue;  // a rotation may have moved the line further out meanwhile
    }
    {
      // Compared again under the lock, since a rotation after the first read has taken the line
      // over. With the line due at 900 s, waking at 901 s sets 1800 s, while waking at 2000 s sets
      // 2900 s.
      std::lock_guard g(self->mutex_);
      if (self->due_ != due) continue;
      // After a long sleep of the machine, one line, then the regular period from now.
      self->due_ = now - due >= restate_period ? now + restate_period : due + restate_period;
    }
    self->write_line_();
  }
}

void start(AppHandle& app, bool managed) {
  const std::optional<std::string_view> version =
      managed ? std::optional<std::string_view>(orchestrator_update::sdk_version) : std::nullopt;
  write_line(app, version);
  // The lambda keeps a reference to app, so app must outlive the restatement.
  auto restatement = std::make_shared<Restatement>(app.clock(), [&app, version] { write_line(app, version); });
  if (app.paths().log.empty()) {
    log::warn(T, "Could not find the log directory, so log rotations will not restate the app's system information: {}",
              "the application has no log folder");
  } else {
    // The rotation is reported on whatever thread wrote the line that caused it, which may hold
    // a lock that building the line takes (the orchestrator id's): the line is written from the
    // runtime right after instead.
    std::weak_ptr<Restatement> weak = restatement;
    Runtime* runtime = app.has_runtime() ? &app.runtime() : nullptr;
    log::on_rotation([weak, runtime] {
      auto r = weak.lock();
      if (!r) return;
      if (runtime) runtime->post([r] { r->rotated(); });
      else r->rotated();
    });
  }
  // The coroutine becomes the owner of the restatement; the rotation hook has only a weak pointer
  // and does nothing once that owner is gone.
  if (app.has_runtime()) app.runtime().spawn(Restatement::run(std::move(restatement)));
}

}  // namespace corvanta::jobs::system_info_log
