#include "orchestrator/supervisor_live.hpp"

#include "base/http_client.hpp"
#include "base/runtime.hpp"
#include "keys/key_startup.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator/settings_map.hpp"
#include "orchestrator/startup_install.hpp"
#include "orchestrator/supervisor.hpp"

namespace corvanta::orchestrator {
namespace {

using namespace std::chrono_literals;

class LiveHealthCheck final : public HealthCheck {
 public:
  explicit LiveHealthCheck(AppHandle& app) : app_(app) {}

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
    auto answer = co_await run_blocking(app_.runtime().blocking_pool(), std::move(send));
    if (!answer) co_return fail(answer.error().text());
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
    auto prepare = [app = &app_, executable] { keys::prepare_encryption_key(*app, executable); };
    co_await run_blocking(app_.runtime().blocking_pool(), std::move(prepare));
  }

 private:
  AppHandle& app_;
};

// Until the process module is part of the build: nothing to sweep, and every spawn answers why.
class UnavailableProcesses final : public OrchestratorProcesses {
 public:
  asio::awaitable<void> sweep_previous_runs() override { co_return; }
  ChildResult spawn(const std::filesystem::path&, SettingsMap) override { return fail(std::string(text)); }
  ChildResult spawn_packaged(SettingsMap) override { return fail(std::string(text)); }

 private:
  static constexpr std::string_view text = "Starting an orchestrator process is not available in this build.";
};

}  // namespace

std::shared_ptr<HealthCheck> live_health_check(AppHandle& app) { return std::make_shared<LiveHealthCheck>(app); }

std::shared_ptr<SettingsMapSource> live_settings_map_source(AppHandle& app) {
  return std::make_shared<LiveSettingsMapSource>(app);
}

std::shared_ptr<KeyPreparation> live_key_preparation(AppHandle& app) {
  return std::make_shared<LiveKeyPreparation>(app);
}

std::shared_ptr<OrchestratorProcesses> live_orchestrator_processes(AppHandle&) {
  return std::make_shared<UnavailableProcesses>();
}

SupervisorServices live_supervisor_services(AppHandle& app) {
  return {live_orchestrator_processes(app), live_health_check(app), live_settings_map_source(app),
          live_key_preparation(app), unavailable_startup_install()};
}

SupervisorHandle SupervisorHandle::start(AppHandle& app, SettingsMap settings) {
  return start(app, std::move(settings), live_supervisor_services(app));
}

SupervisorHandle SupervisorHandle::unmanaged(AppHandle& app) { return unmanaged(app, live_supervisor_services(app)); }

}  // namespace corvanta::orchestrator
