// The orchestrator id of this run of the client, and the two start-up switches read from the
// environment and the settings.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/mutexed.hpp"
#include "base/result.hpp"
#include "orchestrator/env_file.hpp"

namespace corvanta::orchestrator {

inline constexpr const char* development_orchestrator_uuid = "DEVELOPMENT_ORCHESTRATOR";

// Handed to the orchestrator as ORCHESTRATOR_UUID; the web interface compares it with the id
// the orchestrator announces. JSON: {"uuid": "..."}.
struct OrchestratorProcessUUID {
  std::string uuid;

  static OrchestratorProcessUUID fresh();  // a new random version-4 UUID
  bool operator==(const OrchestratorProcessUUID&) const = default;
};

void to_json(nlohmann::json& j, const OrchestratorProcessUUID& id);

// The managed state: the id under the orchestrator-id mutex.
using ManagedOrchestratorId = Mutexed<OrchestratorProcessUUID>;

// Body of the native command get_orchestrator_uuid: a copy of the id.
Result<OrchestratorProcessUUID> get_orchestrator_uuid(ManagedOrchestratorId& state);

// Unmanaged mode: the id becomes DEVELOPMENT_ORCHESTRATOR.
void set_default_orchestrator_uuid(ManagedOrchestratorId& state);

// Managed mode (the client installs and launches its own orchestrator): USE_DOWNLOADED_BINARY
// unset, or "enabled" in any letter case.
bool is_downloaded_binary_enabled();

// Whether the supervisor relaunches an orchestrator that stopped: AUTO_RELAUNCH_ORCHESTRATOR
// absent or blank means yes; "0", "no", "off" and "false" (any case, blanks around) mean no.
bool auto_relaunch_enabled(const SettingsMap& settings);

}  // namespace corvanta::orchestrator
