// Key events: what each key preparation did, kept until the web interface takes them.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace corvanta::keys {

// One step of one preparation. JSON members in this order: action, outcome, reason.
struct KeyEvent {
  std::string action;   // "trust_orchestrator" or "create_key"
  std::string outcome;  // the step's outcome word; "failed" marks a failed step
  std::optional<std::string> reason;

  bool operator==(const KeyEvent&) const = default;
};

void to_json(nlohmann::json& j, const KeyEvent& e);

// The managed list, in recording order, behind its own lock.
class KeyEvents {
 public:
  void push(KeyEvent event);
  // Every recorded event, oldest first; the list is empty afterwards.
  std::vector<KeyEvent> take();

 private:
  std::mutex mutex_;
  std::vector<KeyEvent> events_;
};

// Body of the native command take_key_events: the events as a JSON array.
nlohmann::json take_key_events(KeyEvents& events);

// Log the step under desktop::key_startup and push its event.
void record_trust(KeyEvents& events, std::string_view outcome, std::optional<std::string> reason = std::nullopt);
void record_create_key(KeyEvents& events, std::string_view outcome, std::optional<std::string> reason = std::nullopt);

}  // namespace corvanta::keys
