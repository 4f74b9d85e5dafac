/*
 * Hands out and replaces the shared orchestrator id, and decides two start-up switches. Callers of
 * the getter receive a copy, so one taken before the default id is set keeps the old value. The
 * switches read different sources, the process environment and the given settings map. Both are on
 * when their value is absent, but an unknown word turns the first off and leaves the second on.
 */
#include "orchestrator/orchestrator_id.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "base/process_env.hpp"

namespace corvanta::orchestrator {
namespace {

constexpr std::string_view log_target = "desktop::orchestrator::config";

std::string ascii_lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which plain char can give for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

OrchestratorProcessUUID OrchestratorProcessUUID::fresh() { return {os::new_uuid_v4()}; }

void to_json(nlohmann::json& j, const OrchestratorProcessUUID& id) { j = nlohmann::json{{"uuid", id.uuid}}; }

Result<OrchestratorProcessUUID> get_orchestrator_uuid(ManagedOrchestratorId& state) {
  log::info(log_target, "Getting orchestrator UUID from state");
  auto copy = state.get();
  log::info(log_target, "Orchestrator UUID retrieved from state");
  return copy;
}

void set_default_orchestrator_uuid(ManagedOrchestratorId& state) {
  log::info(log_target, "Setting default orchestrator UUID");
  state.set({development_orchestrator_uuid});
  log::info(log_target, "Default orchestrator UUID set");
}

// A readable value must be the whole word, without trimming: "Enabled" gives true, while "1",
// "true" and " enabled" give false.
bool is_downloaded_binary_enabled() {
  auto value = process_env::get("USE_DOWNLOADED_BINARY");
  if (!value) {
    log::warn(log_target, "USE_DOWNLOADED_BINARY envvar error: environment variable not found - setting to true");
    return true;
  }
  if (!os::is_valid_utf8(*value)) {
    log::warn(log_target, "USE_DOWNLOADED_BINARY envvar error: environment variable was not valid unicode - setting to true");
    return true;
  }
  // No letter outside ASCII lower-cases into one of "enabled", so ASCII lower-casing decides
  // exactly as full Unicode lower-casing would.
  return ascii_lower(*value) == "enabled";
}

bool auto_relaunch_enabled(const SettingsMap& settings) {
  auto it = settings.find("AUTO_RELAUNCH_ORCHESTRATOR");
  if (it == settings.end()) return true;
  std::string_view v(it->second);
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  if (v.empty()) return true;
  auto word = ascii_lower(std::string(v));
  // For example, " Off " is trimmed and lower-cased to "off" and gives false, while "disabled" is
  // not listed and gives true.
  return !(word == "0" || word == "no" || word == "off" || word == "false");
}

}  // namespace corvanta::orchestrator
