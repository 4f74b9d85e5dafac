/*
 * Logs each step of a key preparation and queues it as an event until the web interface collects
 * the queue. Both recording functions share one helper, which logs first and then pushes. Taking
 * the events empties the list under the lock that guards pushes, so each event is handed over
 * once.
 */
#include "keys/key_events.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"

namespace corvanta::keys {
namespace {

void record(KeyEvents& events, std::string_view action, std::string_view outcome, std::optional<std::string> reason) {
  if (reason) log::info("desktop::key_startup", "Encryption key at startup: {} {} ({})", action, outcome, *reason);
  else log::info("desktop::key_startup", "Encryption key at startup: {} {}", action, outcome);
  // The reason is moved only here, after the log line has read it.
  events.push({std::string(action), std::string(outcome), std::move(reason)});
}

}  // namespace

void to_json(nlohmann::json& j, const KeyEvent& e) {
  // (The members' names sort into the order the interface expects.)
  j = nlohmann::json{{"action", e.action}, {"outcome", e.outcome}, {"reason", nullptr}};
  // Without a reason the member stays in the object as null.
  if (e.reason) j["reason"] = *e.reason;
}

void KeyEvents::push(KeyEvent event) {
  std::lock_guard g(mutex_);
  events_.push_back(std::move(event));
}

std::vector<KeyEvent> KeyEvents::take() {
  std::lock_guard g(mutex_);
  return std::exchange(events_, {});
}

nlohmann::json take_key_events(KeyEvents& events) {
  auto out = nlohmann::json::array();
  for (const auto& e : events.take()) out.push_back(e);
  return out;
}

void record_trust(KeyEvents& events, std::string_view outcome, std::optional<std::string> reason) {
  record(events, "trust_orchestrator", outcome, std::move(reason));
}

void record_create_key(KeyEvents& events, std::string_view outcome, std::optional<std::string> reason) {
  record(events, "create_key", outcome, std::move(reason));
}

}  // namespace corvanta::keys
