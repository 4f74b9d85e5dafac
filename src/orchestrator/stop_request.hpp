// The stop request: POST /stop to the orchestrator's local interface. It is loopback traffic and
// never goes through a proxy, whatever the proxy variables of the client's environment say.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvanta::orchestrator {

inline constexpr std::uint16_t kStopPort = 29207;

enum class StopRequestResult {
  accepted,     // a 2xx answer: the orchestrator exits by itself
  refused,      // any other answer
  unreachable,  // no answer: no connection, time-out, broken protocol
};

std::string_view to_string(StopRequestResult result);

// Sends the request to localhost:`port`; `timeout` bounds the whole exchange. Logs the result.
StopRequestResult request_orchestrator_stop(std::uint16_t port, std::chrono::milliseconds timeout);

// One HTTP/1.1 exchange with 127.0.0.1 (no proxy, no redirects), the whole of it bounded by
// `timeout`; the body is decoded by its charset (UTF-8 when none is given). Transport failures
// answer an error text.
struct LoopbackAnswer {
  int status = 0;
  std::string body;
};
Result<LoopbackAnswer> loopback_request(std::string_view method, std::uint16_t port, std::string_view path,
                                        std::chrono::milliseconds timeout);

}  // namespace corvanta::orchestrator
