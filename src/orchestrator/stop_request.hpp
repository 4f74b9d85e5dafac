// The stop request: POST /stop to the orchestrator's local interface. It is loopback traffic and
// goes through no proxy, whatever the proxy variables of the client's environment say.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta::orchestrator {

inline constexpr std::uint16_t kStopPort = 29207;

enum class StopRequestResult {
  accepted,     // a 2xx answer: the orchestrator exits by itself
  refused,      // any other answer
  unreachable,  // no answer: no connection, time-out, broken protocol
};

std::string_view to_string(StopRequestResult result);

// Sends the request to localhost:`port`; `timeout` bounds the whole exchange. Logs the result,
// a refusal with its status and body. Blocks the calling thread.
StopRequestResult request_orchestrator_stop(std::uint16_t port, std::chrono::milliseconds timeout);

// An answer's body as text, by the charset of its Content-Type (UTF-8 when none is given;
// invalid bytes replaced).
std::string body_text(std::string_view body, std::string_view content_type);

}  // namespace corvanta::orchestrator
