/*
 * Loads, upgrades and saves the orchestrator's settings file. A load creates the folder, copies in
 * the shipped default when no file exists, lays the environment's overrides over it outside
 * production, and then reads the file into a map. Failures on the way are logged, and a file that
 * cannot be read gives an empty map instead of an error. Migrations change only the map they are
 * given, so the result reaches the disk when a caller writes it back. The proxy names listed in
 * is_kept_out_of_settings_file are left out of whatever is written.
 */
#include "orchestrator/config.hpp"
#include "orchestrator/huggingface_token.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/app_handle.hpp"
#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "base/process_env.hpp"
#include "build_settings.hpp"

namespace corvanta::orchestrator {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = config_log_target;
constexpr std::string_view kProduction = "production";
constexpr std::string_view kDefaultResource = "configs/orchestrator/orchestrator.cfg";

// ---- Migrations -------------------------------------------------------------------------------

void set(SettingsMap& m, std::string_view name, std::string_view value) {
  // The value is logged in full, so a setting that holds a token goes through set_token instead.
  log::info(log_target, "Setting config option {}={}", name, value);
  m.insert_or_assign(std::string(name), std::string(value));
}

// A token's value stays out of the log.
void set_token(SettingsMap& m, std::string_view name, std::string_view value) {
  log::info(log_target, "Setting config option {}", name);
  m.insert_or_assign(std::string(name), std::string(value));
}

// Removing a name that is not there does nothing and logs nothing, so a migration can call this
// without checking first.
void remove(SettingsMap& m, std::string_view name) {
  if (m.erase(std::string(name)) > 0) log::info(log_target, "Removed {} from orchestrator config file", name);
}

// Ordered by ascending version, which the code relies on: migrate_config applies the entries in
// array order, and current_config_version takes the last one's number. A new migration goes at the
// end with the next number and a larger array size. Later entries overwrite earlier ones: a map at
// version 4 gets file multiprocessing turned on by 5 and off again by 6. Changing an existing
// entry has no effect on settings that already carry its version or a higher one.
constexpr std::array<Migration, 20> kMigrations = {{
    {"Add `CONFIG_VERSION` to config.", 1,
     [](SettingsMap&) { log::info(log_target, "Setting first CONFIG_VERSION"); }},
    {"Add `CUBLAS_WORKSPACE_CONFIG` to config to handle cuBLAS deterministic run issues.", 2,
     [](SettingsMap& m) { set(m, "CUBLAS_WORKSPACE_CONFIG", ":4096:8"); }},
    {"Add `CORVANTA_TASK_BATCH_SIZE` to config to lower memory footprint of tasks.", 3,
     [](SettingsMap& m) { set(m, "CORVANTA_TASK_BATCH_SIZE", "16"); }},
    {"Turn off CORVANTA_USE_MPS temporarily.", 4, [](SettingsMap& m) { set(m, "CORVANTA_USE_MPS", "false"); }},
    {"Turn on file multiprocessing feature flag.", 5,
     [](SettingsMap& m) { set(m, "CORVANTA_FILE_MULTIPROCESSING_ENABLED", "true"); }},
    {"Turn off file multiprocessing feature flag by default", 6,
     [](SettingsMap& m) { set(m, "CORVANTA_FILE_MULTIPROCESSING_ENABLED", "false"); }},
    {"Set PREFECT_API_URL=http://127.0.0.1:29211/api", 7,
     [](SettingsMap& m) { set(m, "PREFECT_API_URL", "http://127.0.0.1:29211/api"); }},
    {"Set test run and resilience config options", 8,
     [](SettingsMap& m) {
       set(m, "CORVANTA_TEST_RUN_NUMBER_OF_FILES", "1");
       set(m, "CORVANTA_ENABLE_BATCH_RESILIENCE", "false");
       set(m, "CORVANTA_INDIVIDUAL_FILE_RETRY_ENABLED", "false");
     }},
    {"Turn on resilience options", 9,
     [](SettingsMap& m) {
       set(m, "CORVANTA_ENABLE_BATCH_RESILIENCE", "true");
       set(m, "CORVANTA_INDIVIDUAL_FILE_RETRY_ENABLED", "true");
     }},
    {"Set Heidelberg DoB bug fix to enabled by default", 10,
     [](SettingsMap& m) { set(m, "VISTRELLE_HEIDELBERG_DATE_FIX", "true"); }},
    {"Add defaults for network drive robustness and max consecutive batch failures", 11,
     [](SettingsMap& m) {
       set(m, "CORVANTA_NETWORK_DRIVE_ROBUSTNESS", "false");
       set(m, "CORVANTA_MAX_CONSECUTIVE_BATCH_FAILURES", "5");
     }},
    {"Add `MAX_TASK_BATCH_SIZE` to config to allow larger batches when grouping.", 12,
     [](SettingsMap& m) { set(m, "MAX_TASK_BATCH_SIZE", "32"); }},
    {"Add defaults for skipped file telemetry", 13,
     [](SettingsMap& m) {
       set(m, "CORVANTA_ENABLE_SKIPPED_FILE_TELEMETRY", "false");
       // A map migrated from below 13 receives this token first and has it replaced by version 18
       // in the same run.
       set_token(m, "CORVANTA_DD_CLIENT_TOKEN", build::dd_client_token_original);
       set(m, "CORVANTA_DD_SITE", build::dd_site);
     }},
    {"Add default for follow symlinks in scantree", 14,
     [](SettingsMap& m) { set(m, "CORVANTA_FOLLOW_SYMLINKS_IN_SCANTREE", "false"); }},
    {"Remove HTTP_PROXY and HTTPS_PROXY from persisted config if present", 15,
     [](SettingsMap& m) {
       // The filter for kept-out names works when the file is written; removing them here takes
       // them out of the loaded map as well.
       remove(m, "HTTP_PROXY");
       remove(m, "HTTPS_PROXY");
     }},
    {"Previously added the Ask AI feature flag, since removed (see version 19)", 16, [](SettingsMap&) {}},
    {"Add patient API config", 17,
     [](SettingsMap& m) {
       set(m, "CORVANTA_PATIENT_API_SERVER_ENABLED", "true");
       set(m, "CORVANTA_PATIENT_API_SERVER_PORT", "29220");
       set(m, "CORVANTA_PATIENT_API_ALLOWED_ORIGINS", build::patient_api_allowed_origins);
       set(m, "CORVANTA_PATIENT_API_JWT_ISSUER", build::patient_api_jwt_issuer);
       set(m, "CORVANTA_PATIENT_API_JWT_AUDIENCE", build::patient_api_jwt_audience);
       set(m, "CORVANTA_PATIENT_API_JWKS_URI", build::patient_api_jwks_uri);
     }},
    {"Rotate Datadog client token", 18,
     [](SettingsMap& m) {
       // Needed for settings already at versions 13 to 17, which still carry the token that
       // version 13 wrote.
       set_token(m, "CORVANTA_DD_CLIENT_TOKEN", build::dd_client_token_rotated);
       set(m, "CORVANTA_DD_SITE", build::dd_site);
     }},
    {"Remove the Ask AI feature flag from persisted config", 19,
     [](SettingsMap& m) { remove(m, "ORCHESTRATOR_ENABLE_ASK_AI"); }},
    {"Start the orchestrator again after it stops", 20,
     [](SettingsMap& m) { set(m, "AUTO_RELAUNCH_ORCHESTRATOR", "true"); }},
}};

// ---- Loading ----------------------------------------------------------------------------------

// Every settings-file writer goes through these two.
EnvFile::Entries without_kept_out(EnvFile::Entries entries) {
  // Works on its own copy of the entries, so the caller's list keeps the names that are dropped
  // from the file.
  std::erase_if(entries, [](const auto& entry) { return is_kept_out_of_settings_file(entry.first); });
  return entries;
}

Status write_settings_file(const fs::path& path, const EnvFile::Entries& entries) {
  return EnvFile(path, without_kept_out(entries)).write();
}

// Copies the default settings file from the resources (it is the production copy whatever the
// environment).
void copy_default(const AppHandle& app, const fs::path& path) {
  const fs::path& resources = app.paths().resources;
  if (resources.empty()) {
    log::error(log_target, "Unable to resolve default orchestrator config: {}", "the resource folder is not known");
    return;
  }
  fs::path source = resources / kDefaultResource;
  auto text = fs_util::read_file(source);
  if (!text) {
    log::error(log_target, "Unable to copy default orchestrator config: {}",
               fmt::format("{}: {}", source.string(), text.error().message()));
    return;
  }
  // The shipped copy is written as it stands, unless it names a setting the file never keeps.
  const auto entries = EnvFile::parse(*text);
  // The parsed entries are written only when a kept-out name has to go. Otherwise the original
  // text is used, so the copy does not depend on how the entries would be written out again.
  if (std::ranges::any_of(entries, [](const auto& e) { return is_kept_out_of_settings_file(e.first); })) {
    if (auto written = write_settings_file(path, entries); !written)
      log::error(log_target, "Unable to copy default orchestrator config: {}", written.error().message());
    return;
  }
  if (auto written = fs_util::write_atomic(path, *text); !written)
    log::error(log_target, "Unable to copy default orchestrator config: {}",
               fmt::format("{}: {}", path.string(), written.error().message()));
}

// Lays the environment's overrides from the resources over the settings file.
void merge_overrides(const AppHandle& app, std::string_view environment, const fs::path& path) {
  std::string relative = fmt::format("configs/orchestrator/orchestrator-{}.cfg", environment);
  const fs::path& resources = app.paths().resources;
  std::error_code ec;
  // Without a resource folder the path stays empty; joining would give a relative path, looked up
  // in the current working directory.
  fs::path overrides_path = resources.empty() ? fs::path() : resources / relative;
  if (overrides_path.empty() || !fs::exists(fs::status(overrides_path, ec))) {
    log::info(log_target, "No bundled config overrides at {} — using base config unchanged", relative);
    return;
  }
  auto base = EnvFile::read(path);
  auto overrides = EnvFile::read(overrides_path);
  // Both files are read before anything is changed, so a failure of either leaves the settings
  // file untouched.
  if (!base || !overrides) {
    log::error(log_target, "Unable to read config for override merge; leaving base config as-is ({})", overrides_path.string());
    return;
  }
  // The bundled value wins over the one in the file. With A=1 and B=2 in the file and B=3 in the
  // overrides, the result is A=1 and B=3. This happens on every load outside production, so a name
  // listed in the overrides goes back to its bundled value even if it was saved differently in
  // between.
  for (const auto& [name, value] : overrides->entries()) base->update(name, value);
  if (auto written = write_settings_file(path, base->entries()); !written) {
    log::error(log_target, "Unable to write merged orchestrator config overrides ({}): {}", overrides_path.string(),
               written.error().message());
    return;
  }
  log::info(log_target, "Applied orchestrator config overrides from {}", overrides_path.string());
}

SettingsMap empty_config() {
  log::warn(log_target, "Unable to load config from file, defaulting to empty config.");
  return {};
}

}  // namespace

// Compares without regard to ASCII case by raising only the letters of `name`, so the entries of
// the list must be in capitals. "http_proxy" matches HTTP_PROXY, while "HTTP_PROXY_X" does not,
// because the lengths differ.
bool is_kept_out_of_settings_file(std::string_view name) {
  static constexpr std::string_view kept_out[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "PROXY_PASSWORD"};
  return std::ranges::any_of(kept_out, [&](std::string_view k) {
    return k.size() == name.size() && std::ranges::equal(k, name, [](char a, char b) {
             return a == (b >= 'a' && b <= 'z' ? char(b - 'a' + 'A') : b);
           });
  });
}

// The value becomes part of file names and log lines, so one that is unset, empty or not valid
// UTF-8 counts as production.
std::string build_environment() {
  auto value = process_env::get("NEXT_PUBLIC_PYTHON_ENVIRONMENT");
  if (value && !value->empty() && os::is_valid_utf8(*value)) return *value;
  return std::string(kProduction);
}

std::string get_config_filename() {
  std::string environment = build_environment();
  if (environment == kProduction) return "orchestrator.cfg";
  // "staging", for example, gives "orchestrator-staging.cfg", so environments sharing a
  // configuration folder keep separate settings files.
  return fmt::format("orchestrator-{}.cfg", environment);
}

std::optional<fs::path> get_config_file_path(const AppHandle& app) {
  const fs::path& folder = app.paths().config;
  // Callers treat a missing folder differently: persist_orchestrator_settings fails, while
  // write_back_settings_map has nothing to do and succeeds.
  if (folder.empty()) return std::nullopt;
  return folder / get_config_filename();
}

SettingsMap load_orchestrator_config_file(const AppHandle& app) {
  const fs::path& folder = app.paths().config;
  if (folder.empty()) {
    log::error(log_target, "Unable to locate app config directory: {}", "the configuration folder is not known");
    return empty_config();
  }
  log::info(log_target, "appConfigDir resolved to: {}", folder.string());

  std::error_code ec;
  bool exists = fs::exists(folder, ec);
  // A folder that cannot be checked is not created, but the load still goes on with the steps
  // below.
  if (ec) {
    log::error(log_target, "Unable to check existence of {}", folder.string());
  } else if (!exists) {
    if (auto created = fs_util::create_dirs(folder); !created)
      log::error(log_target, "Unable to create config directory: {}", created.error().message());
  }

  // After a failure above the steps below fail in turn and say so; the final read then gives
  // the empty map.
  std::string environment = build_environment();
  fs::path path = folder / get_config_filename();
  log::info(log_target, "Looking for existing orchestrator config file at {}", path.string());
  if (!fs::exists(fs::status(path, ec))) {
    log::info(log_target, "Existing orchestrator configuration was not found; copying default to {}...", path.string());
    copy_default(app, path);
  }

  // Comes after the copy because the merge needs a file to read: a new environment starts from the
  // production default and gets its own differences on top.
  if (environment != kProduction) merge_overrides(app, environment, path);

  // The copy and the merge report failures only to the log, so the file is read again here and the
  // map reflects what is really on disk.
  auto file = EnvFile::read(path);
  if (!file) {
    log::warn(log_target, "Encountered error when loading orchestrator config ({}): {}", path.string(), file.error().message());
    return empty_config();
  }
  SettingsMap settings(file->entries().begin(), file->entries().end());
  // Logs the names only, since the values can include tokens.
  log::debug(log_target, "Loaded config: {}", setting_names(settings));
  return settings;
}

// Loads first for the side effects alone: afterwards the file normally exists, with the defaults
// and overrides in it, and `settings` goes on top. Loading after the update would let the
// overrides replace values just saved.
Result<void> persist_orchestrator_settings(const AppHandle& app, const SettingsMap& settings) {
  (void)load_orchestrator_config_file(app);
  auto path = get_config_file_path(app);
  if (!path) return fail("Could not resolve the orchestrator configuration path.");
  auto file = EnvFile::read(*path);
  if (!file) return failf("Unable to read the orchestrator config at {}: {}", path->string(), file.error().message());
  // move_token_to_keychain takes the map by reference, so it gets a copy. It has to run before the
  // loop below, because the loop puts whatever the map then holds into the file's entries.
  SettingsMap kept = settings;
  move_token_to_keychain(kept);
  // Names that `settings` does not mention keep their value in the file; dropping a name from the
  // map does not delete it there.
  for (const auto& [name, value] : kept) file->update(name, value);
  if (auto written = write_settings_file(*path, file->entries()); !written)
    return failf("Unable to write the orchestrator config at {}: {}", path->string(), written.error().message());
  return {};
}

// Accepts decimal digits with at most one leading plus sign, up to 65535. "+7" gives 7, while
// "-1", "7 " and "65536" all give 0. Zero lies below the first migration's version, so an
// unreadable version makes all migrations run.
std::uint16_t parse_config_version(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so `value` is at most 65535 before the next one and at most 655359
    // after it; the 32-bit sum cannot overflow however long the text is.
    if (value > 0xFFFF) return 0;
  }
  return static_cast<std::uint16_t>(value);
}

std::uint16_t read_config_version(const SettingsMap& settings) {
  auto it = settings.find("CONFIG_VERSION");
  // A missing version counts as 0, the same as an unreadable one.
  return it == settings.end() ? 0 : parse_config_version(it->second);
}

std::span<const Migration> migrations() { return kMigrations; }

// Relies on the last entry having the highest version.
std::uint16_t current_config_version() { return kMigrations.back().version; }

// Applies the migrations above `version` and answers the changed map. From version 18, entries 19
// and 20 run and CONFIG_VERSION ends as "20"; from version 20 or higher the map comes back
// unchanged.
SettingsMap migrate_config(SettingsMap settings, std::uint16_t version) {
  for (const Migration& migration : kMigrations) {
    if (migration.version <= version) continue;
    // Each step records its own number, so the map ends with the version of the last migration
    // applied, even for one that changes no other setting.
    settings.insert_or_assign("CONFIG_VERSION", std::to_string(migration.version));
    log::info(log_target, "Applying migration: {}", migration.description);
    migration.apply(settings);
  }
  return settings;
}

// Lists the names without their values, for the log: a map with B and A gives ["A", "B"]. The
// views point into the keys of `settings`, which stays unchanged while they are in use.
std::string setting_names(const SettingsMap& settings) {
  std::vector<std::string_view> names;
  names.reserve(settings.size());
  for (const auto& entry : settings) names.push_back(entry.first);
  // Sorting makes the line independent of the order in which the map is walked.
  std::sort(names.begin(), names.end());
  std::string out = "[";
  bool first = true;
  for (std::string_view name : names) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    for (char c : name) {
      // Keep the line one line whatever a name holds.
      if (c == '"' || c == '\\') out += '\\';
      // A line feed is written as a backslash and the letter n. A quote or backslash already got
      // its extra backslash above and is added unchanged by the last branch.
      if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

// Writes the map as the whole content of the file, so a name missing from it disappears from the
// file. This is how names removed by a migration leave the disk, which
// persist_orchestrator_settings would not achieve, as it only updates entries.
Result<void> write_back_settings_map(const AppHandle& app, const SettingsMap& settings) {
  auto path = get_config_file_path(app);
  // Without a configuration folder there is no file to update, and that counts as success.
  if (!path) return {};
  SettingsMap kept = settings;
  std::erase_if(kept, [](const auto& entry) { return is_kept_out_of_settings_file(entry.first); });
  // The text is complete before the file is touched, so a map that cannot be serialised leaves the
  // existing file as it was.
  auto text = serialise_settings_map(kept);
  if (!text) {
    log::error(log_target, "Unable to serialize orchestrator config: {}", text.error().message());
    return std::unexpected(text.error());
  }
  log::info(log_target, "Updating orchestrator configuration file at {}", path->string());
  if (auto written = write_env_text(*path, *text); !written) {
    log::error(log_target, "Unable to update orchestrator configuration file: {}", written.error().message());
    return fail(written.error().message());
  }
  return {};
}

}  // namespace corvanta::orchestrator
