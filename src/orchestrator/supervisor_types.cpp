/*
 * Turns the supervisor's states, restart reasons and exit reports into names, log text and JSON.
 * Fixed names come from two tables indexed by enum value or variant position, so the order of
 * those declarations is part of the contract. describe_exit splits a raw wait status into the
 * parts that an ExitReport carries. The to_json overloads build on one another, from reason to
 * state and report to the whole event, and to_json_text prints the result.
 */
#include "orchestrator/supervisor_types.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace corvanta::orchestrator {
namespace {

struct ReasonNames {
  std::string_view json;
  std::string_view text;
  std::string_view debug;
};

// Rows follow the order of RestartReason, since names() uses the enum value as the index: Crash is
// 3 and picks the fourth row. A new reason needs its row at the same position.
constexpr ReasonNames reason_names[] = {
    {"appStart", "app start", "AppStart"},
    {"configChange", "configuration change", "ConfigChange"},
    {"update", "orchestrator update", "Update"},
    {"crash", "crash", "Crash"},
    {"unresponsive", "unresponsive", "Unresponsive"},
    {"shutdown", "app shutdown", "Shutdown"},
    {"keyRestore", "recovery key restore", "KeyRestore"},
};

const ReasonNames& names(RestartReason reason) { return reason_names[static_cast<std::size_t>(reason)]; }

std::string_view signal_name(int n) {
  switch (n) {
    case 1: return "SIGHUP";
    case 2: return "SIGINT";
    case 3: return "SIGQUIT";
    case 6: return "SIGABRT";
    case 9: return "SIGKILL";
    case 11: return "SIGSEGV";
    case 13: return "SIGPIPE";
    case 15: return "SIGTERM";
    default: return "unnamed signal";
  }
}

// Gives an explicit null for an empty optional, so the member stays in the object.
template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& v) {
  if (!v) return nullptr;
  return nlohmann::ordered_json(*v);
}

}  // namespace

std::string_view json_name(RestartReason reason) { return names(reason).json; }
std::string_view text(RestartReason reason) { return names(reason).text; }
std::string_view debug_name(RestartReason reason) { return names(reason).debug; }

// The table follows the order of the alternatives in Variant: Relaunching has index 3 and gives
// "relaunching". Reordering either one alone would report wrong states.
std::string_view SupervisorState::status() const {
  static constexpr std::string_view statuses[] = {"unmanaged", "starting",     "running",
                                                  "relaunching", "stopped", "shuttingDown"};
  return statuses[value.index()];
}

std::string SupervisorState::debug() const {
  // One overload for each alternative: std::visit does not compile if a new state lacks one.
  // Doubled braces in the formats print as single ones.
  struct Visitor {
    std::string operator()(const Unmanaged&) const { return "Unmanaged"; }
    std::string operator()(const Starting&) const { return "Starting"; }
    std::string operator()(const Running& s) const { return fmt::format("Running {{pid: {}}}", s.pid); }
    std::string operator()(const Relaunching& s) const {
      return fmt::format("Relaunching {{attempt: {}, in_secs: {}, reason: {}}}", s.attempt, s.in_secs,
                         debug_name(s.reason));
    }
    std::string operator()(const Stopped& s) const {
      return fmt::format("Stopped {{attempts: {}, relaunch_enabled: {}}}", s.attempts, s.relaunch_enabled);
    }
    std::string operator()(const ShuttingDown&) const { return "ShuttingDown"; }
  };
  return std::visit(Visitor{}, value);
}

// The low seven bits hold the signal, and zero there means a normal exit with the code in the next
// byte. Status 256 has low bits 0 and code 1; status 9 is SIGKILL; status 139 is 128 + 11, where
// the mask drops the 128 and leaves SIGSEGV.
ExitDescription describe_exit(std::int32_t status) {
  const auto bits = static_cast<std::uint32_t>(status);
  const int low = static_cast<int>(bits & 0x7f);
  if (low == 0) {
    const int code = static_cast<int>((bits >> 8) & 0xff);
    return {code, std::nullopt, fmt::format("exited with code {}", code)};
  }
  // All seven bits set is not a signal number, so both the code and the signal stay empty.
  if (low == 0x7f) return {std::nullopt, std::nullopt, "stopped for a reason the app cannot read"};
  const std::string name(signal_name(low));
  return {std::nullopt, name, fmt::format("was terminated by signal {} ({})", low, name)};
}

void to_json(nlohmann::ordered_json& j, RestartReason reason) { j = std::string(json_name(reason)); }

// Unmanaged, Starting and ShuttingDown carry no data and give only "status". A first relaunch
// without delay after a crash reads
// {"status":"relaunching","attempt":1,"inSecs":0,"reason":"crash"}.
void to_json(nlohmann::ordered_json& j, const SupervisorState& state) {
  j = nlohmann::ordered_json::object();
  j["status"] = std::string(state.status());
  if (const auto* s = state.get_if<SupervisorState::Running>()) {
    j["pid"] = s->pid;
  } else if (const auto* s = state.get_if<SupervisorState::Relaunching>()) {
    j["attempt"] = s->attempt;
    j["inSecs"] = s->in_secs;
    j["reason"] = s->reason;
  } else if (const auto* s = state.get_if<SupervisorState::Stopped>()) {
    j["attempts"] = s->attempts;
    j["relaunchEnabled"] = s->relaunch_enabled;
  }
}

void to_json(nlohmann::ordered_json& j, const ExitReport& report) {
  j = nlohmann::ordered_json::object();
  j["pid"] = report.pid;
  j["exitCode"] = optional_json(report.exit_code);
  j["signal"] = optional_json(report.signal);
  j["uptimeSecs"] = report.uptime_secs;
  j["causedBy"] = optional_json(report.caused_by);
  j["description"] = report.description;
}

void to_json(nlohmann::ordered_json& j, const SupervisorEvent& event) {
  j = nlohmann::ordered_json::object();
  j["state"] = event.state;
  j["attempts"] = event.attempts;
  j["lastExit"] = optional_json(event.last_exit);
}

std::string to_json_text(const SupervisorEvent& event) { return nlohmann::ordered_json(event).dump(); }
std::string to_json_text(const SupervisorState& state) { return nlohmann::ordered_json(state).dump(); }

}  // namespace corvanta::orchestrator
