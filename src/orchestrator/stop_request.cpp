/*
 * Asks an orchestrator on this machine to stop with a POST to /stop and sorts the answer into
 * accepted, refused or unreachable. The call blocks its thread until the client returns. For a
 * refusal, body_text turns the body into UTF-8 for the log, using the small helpers to read the
 * charset. An accepted request does not mean that the process has ended, so callers check for the
 * exit themselves.
 */
#include "orchestrator/stop_request.hpp"

#include <algorithm>
#include <cctype>

#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace corvanta::orchestrator {
namespace {

constexpr std::string_view log_target = "desktop::orchestrator";

std::string lower(std::string_view s) {
  std::string out(s);
  // Taken as unsigned char because tolower is undefined for negative values other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view to_string(StopRequestResult result) {
  switch (result) {
    case StopRequestResult::accepted: return "accepted";
    case StopRequestResult::refused: return "refused";
    case StopRequestResult::unreachable: return "unreachable";
  }
  return "unreachable";
}

std::string body_text(std::string_view body, std::string_view content_type) {
  std::string charset = "utf-8";
  auto params = lower(content_type);
  if (auto at = params.find("charset="); at != std::string::npos) {
    // Skips the 8 characters of "charset=". From charset="ISO-8859-1"; x=1 the lowered value is
    // cut at the semicolon, then loses its quotes, leaving iso-8859-1.
    auto value = trim(std::string_view(params).substr(at + 8));
    value = trim(value.substr(0, value.find(';')));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    charset = std::string(value);
  }
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii") {
    std::string out;
    for (unsigned char c : body) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        // A Latin-1 byte equals its code point, so two UTF-8 bytes are enough: 0xE9 becomes 0xC3
        // 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }
  // Other charsets are read as UTF-8 too.
  return utf8_lossy(body);
}

StopRequestResult request_orchestrator_stop(std::uint16_t port, std::chrono::milliseconds timeout) {
  http::Request request;
  request.method = "POST";
  request.url = fmt::format("http://localhost:{}/stop", port);
  request.proxy = std::nullopt;  // loopback: never through a proxy
  request.timeouts = {timeout, timeout};
  auto answer = http::send(request);
  if (!answer) {
    log::info(log_target, "Unable to communicate with previous orchestrator, likely it shutdown cleanly.");
    log::debug(log_target, "Orchestrator shutdown error was: {}", answer.error().message());
    return StopRequestResult::unreachable;
  }
  // Only a 2xx status counts as accepted; a 500, for example, is refused.
  if (answer->status >= 200 && answer->status <= 299) {
    log::info(log_target, "Orchestrator shutdown command issued successfully.");
    return StopRequestResult::accepted;
  }
  // The level is asked first so that the body is converted only when it will be logged.
  if (log::enabled(log::Level::warn, log_target))
    log::warn(log_target, "Orchestrator shutdown command failed: {:03}: {}", answer->status,
              body_text(answer->body, answer->header("Content-Type").value_or("")));
  return StopRequestResult::refused;
}

}  // namespace corvanta::orchestrator
