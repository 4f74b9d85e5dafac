#include "shell/native_commands.hpp"

#include <nlohmann/json.hpp>

#include "keys/cache_encryption_flag.hpp"
#include "keys/key_events.hpp"
#include "orchestrator/orchestrator_id.hpp"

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

Status show_window(CallerWindow& window) {
  if (auto shown = window.show(); !shown) return failf("Could not show window: {}", shown.error().message);
  if (auto focused = window.set_focus(); !focused) return failf("Could not set focus on window: {}", focused.error().message);
  return {};
}

void add_window_commands(CommandTable& table) {
  table.add("show_window", Runs::main,
            [](std::shared_ptr<CallerWindow> caller) { return answer_from(show_window(*caller)); }, window());
  table.add("get_gpu_data", Runs::main, [] { return ok(gpu_data()); });
}

void add_orchestrator_commands(CommandTable& table) {
  table.add("get_orchestrator_uuid", Runs::main,
            [](std::shared_ptr<orchestrator::ManagedOrchestratorId> id) {
              return answer_from(orchestrator::get_orchestrator_uuid(*id));
            },
            state<orchestrator::ManagedOrchestratorId>("orchestratorId"));
}

void add_key_commands(CommandTable& table) {
  table.add("take_key_events", Runs::main,
            [](std::shared_ptr<keys::KeyEvents> events) { return ok(keys::take_key_events(*events)); },
            state<keys::KeyEvents>("keyEvents"));
  table.add("set_cache_encryption_flag", Runs::main,
            [](AppHandle& app, bool enabled) { return answer_from(keys::set_cache_encryption_flag(app, enabled)); },
            app(), arg<bool>("enabled"));
}

void add_native_commands(CommandTable& table) {
  add_window_commands(table);
  add_orchestrator_commands(table);
  add_key_commands(table);
}

}  // namespace corvanta::shell
