/*
 * Connects the supervisor's interfaces to the running program through thin adapters over the HTTP
 * client, the settings functions, the key preparation and the process module. Each adapter keeps a
 * reference to the AppHandle, which must outlive it. live_supervisor_services builds the set and
 * shares one process object and one key object between the supervisor and the start-up install;
 * SupervisorHandle::start and unmanaged hand that set to their longer overloads. The health
 * request and the key preparation block, so they run on the runtime's blocking pool while the
 * coroutine waits.
 */
#include "orchestrator/supervisor_live.hpp"

#include "base/http_client.hpp"
#include "base/runtime.hpp"
#include "keys/key_startup.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator/process.hpp"
#include "orchestrator/settings_map.hpp"
#include "orchestrator/startup_install.hpp"
#include "orchestrator/stop.hpp"
#include "orchestrator/supervisor.hpp"

namespace corvanta::orchestrator {
namespace {

using namespace std::chrono_literals;

class LiveHealthCheck final : public HealthCheck {
 public:
  explicit LiveHealthCheck(AppHandle& app) : app_(app) {}

  // Must run before check(), which sends the request filled in here. Nothing is connected yet, so
  // there is no failure to report.
  Status open() override {
    request_.method = "GET";
    request_.url = "http://localhost:29207/health";
    request_.proxy = std::nullopt;
    request_.timeouts = http::Timeouts{5s, 10s};
    return {};
  }

  asio::awaitable<Status> check() override {
    // Closures that own something are named before the co_await (g++ 12 destroys a temporary
    // one twice).
    auto send = [request = request_] { return http::send(request); };
    // The closure carries its own copy of request_, so the pool thread does not read this object's
    // fields.
    auto answer = co_await run_blocking(app_.runtime().blocking_pool(), std::move(send));
    if (!answer) co_return fail(answer.error().message());
    co_return Status{};
  }

 private:
  AppHandle& app_;
  http::Request request_;
};

class LiveSettingsMapSource final : public SettingsMapSource {
 public:
  explicit LiveSettingsMapSource(AppHandle& app) : app_(app) {}

  Result<SettingsMap> build(const std::optional<SettingsMap>& overlay) override {
    return load_orchestrator_config_file_and_proxy_by_ref(app_, overlay);
  }
  bool managed_mode() override { return is_downloaded_binary_enabled(); }
  // The orchestrator:: qualifier is needed: the bare name would find this member first and the
  // call would recurse without end.
  bool auto_relaunch_enabled(const SettingsMap& settings) override {
    return orchestrator::auto_relaunch_enabled(settings);
  }

 private:
  AppHandle& app_;
};

class LiveKeyPreparation final : public KeyPreparation {
 public:
  explicit LiveKeyPreparation(AppHandle& app) : app_(app) {}

  // The keychain calls block; they run on the blocking pool.
  asio::awaitable<void> prepare(const std::filesystem::path& executable) override {
    // The path is copied into the closure because the work runs on another thread, while the
    // parameter is only a reference to the caller's path.
    auto prepare = [app = &app_, executable] { keys::prepare_encryption_key(*app, executable); };
    co_await run_blocking(app_.runtime().blocking_pool(), std::move(prepare));
  }

 private:
  AppHandle& app_;
};

// One spawned orchestrator of the process module.
class LiveChild final : public SupervisedChild {
 public:
  // The pid, path and start time are read before the child is moved in. Members are initialised in
  // declaration order, so child_ has to stay the last field. The copies let the three getters
  // answer even after stop_async has emptied child_.
  LiveChild(AppHandle& app, OrchestratorChild child)
      : app_(app), pid_(child.pid()), executable_(child.executable()), started_(child.started()),
        child_(std::move(child)) {}

  std::uint32_t pid() const override { return pid_; }
  const std::filesystem::path& executable() const override { return executable_; }
  Clock::steady::time_point started() const override { return started_; }

  Result<std::optional<std::int32_t>> try_wait() override {
    // An error, not an empty value: an empty value would tell the caller that the process is still
    // running.
    if (!child_) return fail("the orchestrator was already stopped");
    return child_->try_wait();
  }
  void kill() override {
    if (child_) child_->kill();
  }
  // With the child gone there is no group to wait for, so the answer comes from the ports alone.
  bool wait_for_group_exit() override { return child_ ? child_->wait_for_group_exit() : orchestrator_ports_free(); }
  // Unlike stop_async, this leaves child_ in place, so a later try_wait still reaches the child.
  std::string stop_blocking() override {
    if (!child_) return std::string(to_string(ShutdownOutcome::AlreadyGone));
    return std::string(to_string(stop_orchestrator_blocking(*child_)));
  }
  asio::awaitable<ChildStopped> stop_async() override {
    if (!child_) co_return ChildStopped{std::nullopt, 0, pid_, std::string(to_string(ShutdownOutcome::AlreadyGone))};
    // The call and the await are two statements: no temporary argument lives across the await.
    auto stopping = stop_orchestrator_async(app_, std::move(*child_));
    // Emptied before the await, so a call that arrives during the stop finds no child. The move
    // alone is not enough: a moved-from optional still counts as holding a value.
    child_.reset();
    const StoppedOrchestrator stopped = co_await std::move(stopping);
    // The cast to seconds drops the fraction: 59.9 s is reported as 59.
    co_return ChildStopped{stopped.status,
                           static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(stopped.uptime).count()),
                           stopped.pid, std::string(to_string(stopped.outcome))};
  }

 private:
  AppHandle& app_;
  std::uint32_t pid_;
  std::filesystem::path executable_;
  Clock::steady::time_point started_;
  std::optional<OrchestratorChild> child_;  // empty once the asynchronous stop has taken it
};

class LiveProcesses final : public OrchestratorProcesses {
 public:
  explicit LiveProcesses(AppHandle& app) : app_(app) {}

  asio::awaitable<void> sweep_previous_runs() override { co_await shutdown_or_kill_orchestrator_if_exists(app_); }

  ChildResult spawn(const std::filesystem::path& executable, SettingsMap settings) override {
    auto spawned = spawn_orchestrator(app_, executable, std::move(settings));
    if (!spawned) return std::unexpected(spawned.error());
    return std::make_unique<LiveChild>(app_, std::move(*spawned));
  }

  Result<std::filesystem::path> locate_packaged() override { return locate_packaged_orchestrator(app_); }

 private:
  AppHandle& app_;
};

}  // namespace

std::shared_ptr<HealthCheck> live_health_check(AppHandle& app) { return std::make_shared<LiveHealthCheck>(app); }

std::shared_ptr<SettingsMapSource> live_settings_map_source(AppHandle& app) {
  return std::make_shared<LiveSettingsMapSource>(app);
}

std::shared_ptr<KeyPreparation> live_key_preparation(AppHandle& app) {
  return std::make_shared<LiveKeyPreparation>(app);
}

std::shared_ptr<OrchestratorProcesses> live_orchestrator_processes(AppHandle& app) {
  return std::make_shared<LiveProcesses>(app);
}

SupervisorServices live_supervisor_services(AppHandle& app) {
  auto processes = live_orchestrator_processes(app);
  auto keys = live_key_preparation(app);
  // Settings registered with the app win; without them the values of the build apply.
  auto handed_down = app.try_state<orchestrator_update::ManagedUpdateSettings>();
  auto settings = handed_down ? handed_down->value : orchestrator_update::UpdateSettings::of_build();
  // The install receives copies of the two shared pointers, so it has to be built before the
  // return statement moves them away.
  auto install = live_startup_install(app, processes, keys, std::move(settings));
  return {std::move(processes), live_health_check(app), live_settings_map_source(app), std::move(keys),
          std::move(install)};
}

SupervisorHandle SupervisorHandle::start(AppHandle& app, SettingsMap settings) {
  return start(app, std::move(settings), live_supervisor_services(app));
}

SupervisorHandle SupervisorHandle::unmanaged(AppHandle& app) { return unmanaged(app, live_supervisor_services(app)); }

}  // namespace corvanta::orchestrator
