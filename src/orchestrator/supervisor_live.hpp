// The supervisor's collaborators as the program runs them: the settings map and the relaunch
// switch of the settings module, the key preparation, the health check over the shared HTTP
// client, and the orchestrator processes and the install road.
#pragma once

#include <memory>

#include "base/app_handle.hpp"
#include "orchestrator/supervisor_services.hpp"

namespace corvanta::orchestrator {

// GET http://localhost:29207/health with no proxy, connect time-out 5 s, total 10 s, on the
// blocking pool; any HTTP answer counts as alive.
std::shared_ptr<HealthCheck> live_health_check(AppHandle& app);
std::shared_ptr<SettingsMapSource> live_settings_map_source(AppHandle& app);
std::shared_ptr<KeyPreparation> live_key_preparation(AppHandle& app);
std::shared_ptr<OrchestratorProcesses> live_orchestrator_processes(AppHandle& app);

SupervisorServices live_supervisor_services(AppHandle& app);

}  // namespace corvanta::orchestrator
