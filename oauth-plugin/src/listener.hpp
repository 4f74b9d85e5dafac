// The loopback sign-in listener: after a sign-in in the system browser, the browser is sent to
// 127.0.0.1:29208; the listener takes that one request, answers it with a redirect to the hub's
// post-login page, hands the request path (whose query carries the sign-in result) to its
// handler, and ends. A connection that sends the stop code, or a request for "/exit", ends it
// without a result. One thread per listener; nothing keeps a handle on it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvanta::oauth_plugin {

inline constexpr std::string_view log_target = "oauth_plugin";
inline constexpr std::uint16_t kPort = 29208;
inline constexpr std::size_t kRequestBufferSize = 4048;
// The first bytes of a connection that stops the listener; no HTTP request begins with them.
inline constexpr std::array<unsigned char, 4> kStopCode = {0xff, 0x00, 0x5c, 0x0d};

struct Settings {
  std::optional<std::string> redirect_path;  // the hub page to send the browser to; "logged-in" when absent
  // How long one connection may take to send its request. A browser sends it at once; an idle
  // connection (a speculative pre-connect, a stray client) is dropped after this.
  std::chrono::milliseconds read_timeout{2000};
};

// The browser's answer, prepared once for a listener.
struct Redirect {
  std::string location;  // the target for a Location header
  std::string page;      // the page that sends Safari on with a script
};

// The redirect target: the hub address (NEXT_PUBLIC_HUB_URL when it is set and valid UTF-8,
// otherwise the built-in hub web address), "/", and the redirect path. Fails when the target
// holds a line break or another control character.
Result<Redirect> prepare_redirect(const std::optional<std::string>& redirect_path);

struct Outcome {
  enum class Kind { none, stop, result } kind = Kind::none;
  std::string path;  // with `result`: the request path exactly as received, query included
};

// Binds 127.0.0.1:29208 and starts the listener's thread. Answers the bound port, or the
// system's error (for example while another listener holds the port). `handler` is called on
// the listener's thread with the request path once there is one.
Result<std::uint16_t> start(Settings settings, std::function<void(std::string)> handler);

// Reads one request from `fd` (one read) and answers it; always closes `fd`.
Outcome handle_connection(int fd, const Redirect& redirect);

// Connects to the listener and sends the stop code.
Status cancel();

// The text of a request path that a log line may carry: everything before its first "?".
std::string_view without_query(std::string_view path);

}  // namespace corvanta::oauth_plugin
