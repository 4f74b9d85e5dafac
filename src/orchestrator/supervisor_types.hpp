// The supervisor's vocabulary, shared with the rest of the program and with the web interface:
// why a launch happens (RestartReason), what the supervisor is doing (SupervisorState), how the
// last orchestrator run ended (ExitReport, built with describe_exit), and the snapshot of all
// three (SupervisorEvent) that the event ORCHESTRATOR_SUPERVISOR_STATE carries.
//
// The JSON forms are compact, keep their members in the order declared here and write absent
// values as null; they are built as nlohmann::ordered_json so that the order survives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace corvanta::orchestrator {

// Setting name to text value, handed to the orchestrator as its environment.
using SettingsMap = std::unordered_map<std::string, std::string>;

inline constexpr std::string_view supervisor_state_event = "ORCHESTRATOR_SUPERVISOR_STATE";

// Why the orchestrator is (re)started or was stopped.
enum class RestartReason : std::uint8_t {
  AppStart,
  ConfigChange,
  Update,
  Crash,
  Unresponsive,
  Shutdown,
  KeyRestore,
};

std::string_view json_name(RestartReason reason);   // "appStart"
std::string_view text(RestartReason reason);        // "app start", for messages
std::string_view debug_name(RestartReason reason);  // "AppStart"

// What the supervisor is doing.
struct SupervisorState {
  struct Unmanaged {
    bool operator==(const Unmanaged&) const = default;
  };
  struct Starting {
    bool operator==(const Starting&) const = default;
  };
  struct Running {
    std::uint32_t pid = 0;
    bool operator==(const Running&) const = default;
  };
  struct Relaunching {
    std::uint8_t attempt = 0;
    std::uint64_t in_secs = 0;
    RestartReason reason = RestartReason::Crash;
    bool operator==(const Relaunching&) const = default;
  };
  struct Stopped {
    std::uint8_t attempts = 0;
    bool relaunch_enabled = true;
    bool operator==(const Stopped&) const = default;
  };
  struct ShuttingDown {
    bool operator==(const ShuttingDown&) const = default;
  };

  using Variant = std::variant<Unmanaged, Starting, Running, Relaunching, Stopped, ShuttingDown>;
  Variant value;

  SupervisorState() : value(Starting{}) {}
  template <typename T>
    requires std::is_constructible_v<Variant, T>
  SupervisorState(T v) : value(std::move(v)) {}

  template <typename T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <typename T>
  const T* get_if() const { return std::get_if<T>(&value); }

  // "relaunching"
  std::string_view status() const;
  // The form of the state log line: "Relaunching {attempt: 1, in_secs: 0, reason: Crash}".
  std::string debug() const;

  // Same variant and same fields.
  bool operator==(const SupervisorState&) const = default;
};

// How one orchestrator run ended.
struct ExitReport {
  std::uint32_t pid = 0;                  // 0 when nothing was started
  std::optional<std::int32_t> exit_code;  // set when the process exited normally
  std::optional<std::string> signal;      // the name of the signal that ended it
  std::uint64_t uptime_secs = 0;          // spawn to the moment the end was noticed (or the stop began)
  std::optional<RestartReason> caused_by; // a stop the supervisor asked for, or a failed start
  std::string description;                // reads after "the orchestrator"

  bool operator==(const ExitReport&) const = default;
};

// The three readings of a raw wait status.
struct ExitDescription {
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> signal;
  std::string description;

  bool operator==(const ExitDescription&) const = default;
};

// Reads a raw wait status as the operating system's wait call reports it.
ExitDescription describe_exit(std::int32_t status);

// The supervisor's observable state.
struct SupervisorEvent {
  SupervisorState state;
  std::uint8_t attempts = 0;  // failures in a row that the restart policy counts
  std::optional<ExitReport> last_exit;

  bool operator==(const SupervisorEvent&) const = default;
};

void to_json(nlohmann::ordered_json& j, RestartReason reason);
void to_json(nlohmann::ordered_json& j, const SupervisorState& state);
void to_json(nlohmann::ordered_json& j, const ExitReport& report);
void to_json(nlohmann::ordered_json& j, const SupervisorEvent& event);

// The compact JSON text (members in order).
std::string to_json_text(const SupervisorEvent& event);
std::string to_json_text(const SupervisorState& state);

}  // namespace corvanta::orchestrator
