#include "shell/native_commands.hpp"

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "shell/show_window.hpp"
#include "keys/cache_encryption_flag.hpp"
#include "keys/key_events.hpp"
#include "keys/key_startup.hpp"
#include "oauth-plugin/src/oauth_commands.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator/process_metadata.hpp"
#include "orchestrator/proxy.hpp"
#include "orchestrator/settings_map.hpp"
#include "orchestrator/supervisor.hpp"
#include "orchestrator_update/background.hpp"
#include "orchestrator_update/installer_config.hpp"
#include "orchestrator_update/orchestrator_commands.hpp"

namespace corvanta::shell {

using nlohmann::json;

void to_json(json& j, const MemoryUsage& m) {
  j = json::object();
  j["total"] = m.total;
  j["used"] = m.used;
  j["free"] = m.free;
}

void to_json(json& j, const Gpu& g) {
  j = json::object();
  j["name"] = g.name;
  j["memory"] = g.memory;
}

void to_json(json& j, const Hardware& h) {
  j = json::object();
  j["gpuCount"] = h.gpu_count;
  j["gpus"] = h.gpus;
}

Hardware gpu_data() { return Hardware{}; }

Status show_window(CallerWindow& window) { return show_and_focus(window); }

void add_window_commands(CommandTable& table) {
  table.add("show_window", Runs::main,
            [](std::shared_ptr<CallerWindow> caller) { return answer_from(show_window(*caller)); }, window());
  table.add("get_gpu_data", Runs::main, [] { return ok(answer_json(gpu_data())); });
}

void add_orchestrator_commands(CommandTable& table) {
  table.add("get_orchestrator_uuid", Runs::main,
            [](std::shared_ptr<orchestrator::ManagedOrchestratorId> id) {
              return answer_from(orchestrator::get_orchestrator_uuid(*id));
            },
            state<orchestrator::ManagedOrchestratorId>("orchestratorId"));
  table.add("load_orchestrator_config_file_and_proxy", Runs::main,
            [](AppHandle& app, std::optional<std::map<std::string, std::string>> given) {
              std::optional<orchestrator::SettingsMap> settings;
              if (given) settings.emplace(given->begin(), given->end());
              return answer_from(orchestrator::load_orchestrator_config_file_and_proxy(app, std::move(settings)));
            },
            app(), optional_arg<std::map<std::string, std::string>>("userProvidedConfig"));
  table.add("read_orchestrator_process_metadata", Runs::main,
            [](AppHandle& app) { return answer_from(orchestrator::read_orchestrator_process_metadata(app)); }, app());
  table.add("get_orchestrator_supervisor_state", Runs::main,
            [](std::shared_ptr<orchestrator::SupervisorHandle> supervisor) {
              return ok(answer_json(orchestrator::get_orchestrator_supervisor_state(*supervisor)));
            },
            state<orchestrator::SupervisorHandle>("supervisor"));
}

void add_proxy_commands(CommandTable& table) {
  table.add("set_proxy_config", Runs::task,
            [](std::shared_ptr<orchestrator::ManagedProxyConfig> proxy, std::shared_ptr<CallerWindow>, AppHandle& app,
               std::string url, std::string username, std::string password) -> asio::awaitable<Answer> {
              // The proxy test sends requests and waits for them: the blocking pool's work. (The
              // closure is named before it is awaited: g++ 12 mishandles temporaries there.)
              auto work = [&app, proxy, url, username, password] {
                return answer_from(orchestrator::set_proxy_config(app, *proxy, {url, username, password}));
              };
              co_return co_await run_blocking(app.runtime().blocking_pool(), std::move(work));
            },
            state<orchestrator::ManagedProxyConfig>("proxyConfig"), window(), app(), arg<std::string>("proxyUrl"),
            arg<std::string>("proxyUsername"), arg<std::string>("proxyPassword"));
  table.add("get_proxy_config", Runs::main,
            [](std::shared_ptr<orchestrator::ManagedProxyConfig> proxy) {
              return answer_from(orchestrator::get_proxy_config(*proxy));
            },
            state<orchestrator::ManagedProxyConfig>("proxyConfig"));
}

void add_signin_commands(CommandTable& table) {
  table.add("start_local_oauth_server", Runs::task,
            [](AppHandle& app, std::optional<std::string> redirect_path) {
              return answer_from(oauth_plugin::start_local_oauth_server(app, std::move(redirect_path)));
            },
            app(), optional_arg<std::string>("redirectPath"));
  table.add("stop_local_oauth_server", Runs::task, [] {
    oauth_plugin::stop_local_oauth_server();
    return ok();
  });
}

void add_key_commands(CommandTable& table) {
  // Each key command holds the key lock for its whole run: blocking-pool work.
  table.add("get_encryption_key", Runs::task, [](AppHandle& app) -> asio::awaitable<Answer> {
    co_return co_await run_blocking(app.runtime().blocking_pool(), []() -> Answer {
      auto key = keys::get_encryption_key();
      if (!key) return reject(key.error().message());
      if (!*key) return ok(nullptr);
      return ok(std::string((*key)->view()));
    });
  }, app());
  table.add("ensure_encryption_key", Runs::task, [](AppHandle& app) -> asio::awaitable<Answer> {
    co_return co_await run_blocking(app.runtime().blocking_pool(),
                                    [] { return answer_from(keys::ensure_encryption_key()); });
  }, app());
  table.add("reset_encryption_key", Runs::task, [](AppHandle& app) -> asio::awaitable<Answer> {
    co_return co_await run_blocking(app.runtime().blocking_pool(),
                                    [] { return answer_from(keys::reset_encryption_key()); });
  }, app());
  table.add("take_key_events", Runs::main,
            [](std::shared_ptr<keys::KeyEvents> events) { return ok(answer_json(keys::take_key_events(*events))); },
            state<keys::KeyEvents>("keyEvents"));
  table.add("set_cache_encryption_flag", Runs::main,
            [](AppHandle& app, bool enabled) { return answer_from(keys::set_cache_encryption_flag(app, enabled)); },
            app(), arg<bool>("enabled"));
}

void add_update_commands(CommandTable& table) {
  using orchestrator_update::OrchestratorBackgroundUpdates;
  table.add("set_orchestrator_background_updates", Runs::main,
            [](bool enabled, std::shared_ptr<OrchestratorBackgroundUpdates> updates) {
              orchestrator_update::set_orchestrator_background_updates(*updates, enabled);
              return ok();
            },
            arg<bool>("enabled"), state<OrchestratorBackgroundUpdates>("backgroundUpdates"));
  table.add("update_config_and_relaunch_orchestrator", Runs::main,
            [](AppHandle& app, std::map<std::string, std::string> given) {
              const orchestrator::SettingsMap settings(given.begin(), given.end());
              return answer_from(orchestrator_update::update_config_and_relaunch_orchestrator(app, settings));
            },
            app(), arg<std::map<std::string, std::string>>("orchestratorConfig"));
  table.add("get_orchestrator_licence_file", Runs::task,
            [](AppHandle& app) { return answer_from(orchestrator_update::get_orchestrator_licence_file(app)); },
            app());
  table.add("is_auto_update_disabled_command", Runs::main,
            [](AppHandle& app) { return ok(orchestrator_update::is_auto_update_disabled_command(app)); }, app());
}

void add_native_commands(CommandTable& table) {
  add_window_commands(table);
  add_orchestrator_commands(table);
  add_proxy_commands(table);
  add_signin_commands(table);
  add_key_commands(table);
  add_update_commands(table);
}

}  // namespace corvanta::shell
