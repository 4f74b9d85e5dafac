/*
 * Builds the orchestrator's environment in layers, where a later layer replaces equal names from
 * an earlier one: built-in defaults, the settings file, the caller's settings, then the process
 * environment outside production, and last the values of this launch with the proxy. The file is
 * written back in the middle, after the migration and before the environment and launch values are
 * laid on. The access token takes a separate path through the keychain: it is taken out before the
 * build and added after it, so the write-back does not see it.
 */
#include "orchestrator/settings_map.hpp"

#include "base/app_handle.hpp"
#include "build_settings.hpp"
#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "base/utf8.hpp"
#include "base/process_env.hpp"
#include "orchestrator/config.hpp"
#include "orchestrator/huggingface_token.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator/proxy.hpp"

namespace corvanta::orchestrator {
namespace {

constexpr std::string_view log_target = "desktop::orchestrator::config";

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

}  // namespace

Result<SettingsMap> build_sidecar_config(SettingsMap settings, AppHandle& app) {
  SettingsMap m;
  m["PYTHONUNBUFFERED"] = "1";
  auto env_it = settings.find("CORVANTA_ENVIRONMENT");
  if (env_it != settings.end()) {
    log::debug(log_target,
               "CORVANTA_ENVIRONMENT already defined in orchestrator config, will not load from "
               "NEXT_PUBLIC_PYTHON_ENVIRONMENT");
  } else {
    m["CORVANTA_ENVIRONMENT"] = build_environment();
  }
  if (env_it != settings.end()) log::debug(log_target, "CORVANTA_ENVIRONMENT loaded as \"{}\"", env_it->second);
  else log::debug(log_target, "CORVANTA_ENVIRONMENT loaded as \"<not set>\"");

  // Incoming settings win over the defaults above: a PYTHONUNBUFFERED of "0" in the file replaces
  // the "1".
  for (auto& [name, value] : settings) m[name] = value;
  m = migrate_config(std::move(m), read_config_version(m));
  log::debug(log_target, "Migrated config: {}", setting_names(m));

  // Write back what the file keeps: the write-back leaves out the launch's proxy entries, so
  // credentials the web interface sees in the map never reach the file in clear.
  (void)write_back_settings_map(app, m);

  // Runs after the write-back, so overrides last for this launch and do not end up in the file.
  // Only names already in the map are looked up: with X set to "a" here and "b" in the
  // environment, X becomes "b", while a variable the map lacks is not added. Values that are not
  // valid UTF-8 are ignored.
  if (m["CORVANTA_ENVIRONMENT"] != "production") {
    for (auto& [name, value] : m) {
      if (name == "CORVANTA_ENVIRONMENT") continue;
      auto from_env = process_env::get(name);
      if (from_env && os::is_valid_utf8(*from_env) && *from_env != value) {
        log::info(log_target, "[env override] Overriding orchestrator config '{}' from the environment", name);
        value = *from_env;
      }
    }
  }

  auto id_state = app.try_state<ManagedOrchestratorId>();
  log::info(log_target, "Acquiring orchestrator process UUID mutex");
  // Without the registered id the build still succeeds, but the map then lacks the proxy, the
  // folders and the other launch values set below.
  if (!id_state) {
    log::error(log_target, "Failed to retrieve state: the orchestrator id is not registered");
  } else {
    // The id mutex stays held through the proxy loading (which takes the proxy mutex inside).
    auto id = id_state->lock();
    log::info(log_target, "Orchestrator process UUID mutex acquired");
    // Set after the environment overrides, so a variable of the same name cannot replace the id of
    // this launch.
    m["ORCHESTRATOR_UUID"] = id->uuid;
    m["CORVANTA_DESKTOP_APP_VERSION"] = std::string(build::app_version);

    // Passes a copy, so that a failure leaves m whole and the launch goes on without the stored
    // proxy.
    auto with_proxy = load_proxy_config(app, m);
    if (with_proxy) m = std::move(*with_proxy);
    else log::error(log_target, "Failed to load proxy config: {}. Excluding it from config.", with_proxy.error().message());

    // Must follow the proxy loading: a proxy variable from the environment replaces the stored
    // one, in production too.
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY"}) {
      auto from_env = os::get_envvar_case_insensitive(name);
      if (!from_env) continue;
      if (m.contains(name))
        log::warn(log_target,
                  "Both running environment and orchestrator configuration contain {}.Defaulting to environment "
                  "variable.",
                  name);
      m[name] = *from_env;
    }

    m["ORCHESTRATOR_RESOURCES_DIR"] = path_text(app.paths().resources);

    const auto& local_data = app.paths().local_data;
    auto results = local_data / "task-results";
    std::error_code ec;
    // An empty base folder is refused here, because the joined path would be relative and the
    // folder would be made in the current directory.
    if (local_data.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    else std::filesystem::create_directories(results, ec);
    if (ec) {
      log::error(log_target, "{}: {}", critical_task_results_error, ec.message());
      app.exit(1);
      return fail(critical_task_results_error);
    }
    m["CORVANTA_TASK_RESULTS_DIR"] = path_text(results);
    m["CORVANTA_PROJECT_DB_DIR"] = path_text(local_data / "pod-db");
  }
  return m;
}

Result<SettingsMap> load_orchestrator_config_file_and_proxy_by_ref(AppHandle& app,
                                                                   const std::optional<SettingsMap>& settings) {
  auto file = load_orchestrator_config_file(app);
  // The access token lives in the keychain: one an older version left in the file moves there
  // (the write-back then leaves it out), and so does one the caller gives.
  move_token_to_keychain(file);
  if (settings) {
    SettingsMap given = *settings;
    move_token_to_keychain(given);
    // The caller's settings win over the file, and since the build writes its map back, they are
    // also handed to that write-back.
    for (auto& [name, value] : given) file[name] = std::move(value);
  }
  auto map = CORVANTA_TRY(build_sidecar_config(std::move(file), app));
  // Added only after the build, whose write-back has then already run. This map holds the token
  // itself; the function below masks it for the web interface.
  add_token_from_keychain(map);
  return map;
}

Result<SettingsMap> load_orchestrator_config_file_and_proxy(AppHandle& app, std::optional<SettingsMap> settings) {
  auto map = CORVANTA_TRY(load_orchestrator_config_file_and_proxy_by_ref(app, settings));
  return with_token_masked(std::move(map));
}

}  // namespace corvanta::orchestrator
