// The client's own native commands, added to the command table by subsystem. A subsystem whose
// bodies land adds its commands in its own add_* function here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/command_table.hpp"

namespace corvanta::shell {

// The hardware record of get_gpu_data; members serialised in this order.
struct MemoryUsage {
  std::uint64_t total = 0, used = 0, free = 0;  // bytes
};
struct Gpu {
  std::string name;
  MemoryUsage memory;
};
struct Hardware {
  std::uint64_t gpu_count = 0;
  std::vector<Gpu> gpus;
};
void to_json(nlohmann::json& j, const MemoryUsage& m);
void to_json(nlohmann::json& j, const Gpu& g);
void to_json(nlohmann::json& j, const Hardware& h);

// This build enumerates no GPUs: {"gpuCount":0,"gpus":[]}.
Hardware gpu_data();

// Shows the window, then gives it the focus.
Status show_window(CallerWindow& window);

void add_window_commands(CommandTable& table);        // show_window, get_gpu_data
// get_orchestrator_uuid, load_orchestrator_config_file_and_proxy, read_orchestrator_process_metadata,
// get_orchestrator_supervisor_state
void add_orchestrator_commands(CommandTable& table);
void add_proxy_commands(CommandTable& table);   // set_proxy_config, get_proxy_config
void add_signin_commands(CommandTable& table);  // start_local_oauth_server, stop_local_oauth_server
// get/ensure/reset_encryption_key, take_key_events, set_cache_encryption_flag
void add_key_commands(CommandTable& table);
// export_recovery_key, copy_cache_key, restore_recovery_key, get/store_smart_backend_key_pairs
void add_secret_commands(CommandTable& table);
// set_orchestrator_background_updates, update_config_and_relaunch_orchestrator,
// get_orchestrator_licence_file, is_auto_update_disabled_command
void add_update_commands(CommandTable& table);

// The scheduling commands (schedule_ehr_token_refresh, cancel_ehr_token_refresh,
// add_recurring_job_to_schedule, add_single_run_job_to_schedule, remove_job_from_schedule,
// check_when_job_next_runs) and the log upload (prepare_log_file_upload, upload_log_file).
void add_job_commands(CommandTable& table);

// Every command above.
void add_native_commands(CommandTable& table);

}  // namespace corvanta::shell
