/*
 * Runs a one-shot HTTP listener on the loopback address that catches the browser's return from
 * sign-in and passes the request path, query included, to a callback. start() prepares the
 * redirect, binds the port and hands the socket to a detached thread; there accept_loop() takes
 * connections one at a time and handle_connection() answers each and says how it ended. The first
 * usable path or stop request ends the loop and frees the port, while a malformed request leaves
 * it waiting. cancel() reaches the thread only through the port itself, by connecting and sending
 * the stop bytes.
 */
#include "oauth-plugin/src/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "base/panic.hpp"
#include "base/process_env.hpp"
#include "build_settings.hpp"
#include "oauth-plugin/src/request_head.hpp"

namespace corvanta::oauth_plugin {

namespace {

constexpr std::string_view kDefaultRedirectPath = "logged-in";

std::string os_error(int code) { return std::system_category().message(code); }

using fs_util::Fd;

sockaddr_in listening_address() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Splits the duration as timeval needs it: 1500 ms becomes 1 s and 500000 us. A zero duration
// means no timeout at all to the socket.
void set_timeout(int fd, int option, std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Writes all of `data`; never raises SIGPIPE when the browser has gone.
Status send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is reported as EPIPE.
    if (n <= 0) return fail(os_error(n < 0 ? errno : EPIPE));
    // send() may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Bytes a URL may not carry as they are, percent-encoded; an existing "%XX" stays as it is.
std::string encode_for_location(std::string_view target) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : target) {
    // '%' passes through, so "%20" is not encoded twice, while a space becomes "%20" and a
    // two-byte UTF-8 letter becomes two "%XX" groups.
    if (c > 0x20 && c < 0x7f && !std::strchr("\"<>\\^`{|}", c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    }
  }
  return out;
}

// The text as the body of a double-quoted script string inside an HTML script element.
std::string escape_for_script(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::strchr(":/.-_~?#=%+,;!@$()*[]", c)) out.push_back(static_cast<char>(c));
    else out += fmt::format("\\u{:04x}", c);
  }
  return out;
}

// Chromium-based browsers also carry "Safari" in their user agent, so they count as a match too.
// The loop runs on after a match, so each header name is logged.
bool mentions_safari(const std::vector<Header>& headers) {
  bool safari = false;
  for (const auto& h : headers) {
    // Names only: values carry cookies and credentials.
    log::debug(log_target, "Evaluating header: {}", h.name);
    if (!os::is_valid_utf8(h.value)) continue;
    if (h.value.find("Safari") != std::string::npos) safari = true;
  }
  return safari;
}

void accept_loop(int listener, const Redirect& redirect, std::chrono::milliseconds read_timeout,
                 const std::function<void(std::string)>& handler) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR) log::error(log_target, "Error reading incoming connection: {}", os_error(errno));
      continue;
    }
    // Connections are served one by one on this thread, so a client that connects and stays silent
    // would otherwise hold up the real sign-in and cancel().
    set_timeout(fd, SO_RCVTIMEO, read_timeout);
    set_timeout(fd, SO_SNDTIMEO, read_timeout);
    Outcome outcome = handle_connection(fd, redirect);
    if (outcome.kind == Outcome::Kind::none) continue;
    if (outcome.kind == Outcome::Kind::stop) {
      log::info(log_target, "Empty URL - Shutting down");
    } else {
      log::info(log_target, "Forwarding URL to handler: {}", without_query(outcome.path));
      // Runs on the listener thread with the listening socket still open: the port is not free
      // until the handler returns.
      handler(std::move(outcome.path));
    }
    return;
  }
}

}  // namespace

// "/cb?code=1" gives "/cb"; without a '?' the whole path is kept. Used for logging, as the query
// holds the token details. The view points into the caller's string.
std::string_view without_query(std::string_view path) { return path.substr(0, path.find('?')); }

Result<Redirect> prepare_redirect(const std::optional<std::string>& redirect_path) {
  std::string target;
  if (auto hub = process_env::get("NEXT_PUBLIC_HUB_URL"); hub && os::is_valid_utf8(*hub)) target = *hub;
  else target = std::string(build::hub_web_address);
  target += "/";
  target += redirect_path ? std::string_view(*redirect_path) : kDefaultRedirectPath;
  // Checked before encoding, which would otherwise turn a line break into "%0A" and hide the bad
  // setting.
  if (std::ranges::any_of(target, [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return fail("the sign-in redirect target holds a line break or another control character");

  Redirect r;
  r.location = encode_for_location(target);
  r.page = fmt::format(
      "<html><head><script>window.location.replace(\"{}\")</script></head><body>You're logged in. You can close "
      "this window and return to the Corvanta desktop application.</body></html>",
      escape_for_script(r.location));
  return r;
}

// Takes ownership of the descriptor, which is closed on every return. Kind none means keep
// listening.
Outcome handle_connection(int raw_fd, const Redirect& redirect) {
  Fd fd(raw_fd);
  log::info(log_target, "OAuth login listener received connection");

  // Zero-filled, so whatever a short or failed read leaves untouched is zero when the whole buffer
  // is compared and parsed below.
  std::array<unsigned char, kRequestBufferSize> buffer{};
  ssize_t n;
  do n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) log::error(log_target, "Error reading incoming connection: {}", os_error(errno));

  // Tested before parsing because cancel() sends bare bytes, not an HTTP request; no answer is
  // sent back.
  if (std::equal(kStopCode.begin(), kStopCode.end(), buffer.begin())) {
    log::info(log_target, "Exit code received");
    return {Outcome::Kind::stop, {}};
  }

  RequestHead head = parse_request_head(buffer);
  if (head.state == RequestHead::State::invalid) return {};
  // Matches the exact path only: "/exit?x=1" is handled as a sign-in result.
  if (head.path == "/exit") {
    log::info(log_target, "`/exit` called");
    return {Outcome::Kind::stop, {}};
  }

  log::debug(log_target, "Redirecting the browser to the hub's post-login page");
  std::string answer;
  if (mentions_safari(head.headers)) {
    log::debug(log_target, "User's browser may be Safari - Using JS Redirect to be safe");
    answer = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", redirect.page.size(), redirect.page);
  } else {
    log::debug(log_target, "User's browser is _NOT_ Safari - Using HTTP Redirect");
    answer = fmt::format("HTTP/1.1 307 Temporary Redirect\r\nLocation: {}\r\nContent-Length: 0\r\n\r\n",
                         redirect.location);
  }
  // A failed send is only logged: the path has already arrived, so the sign-in can still complete.
  if (auto sent = send_all(fd.get(), answer); !sent)
    log::warn(log_target, "Could not send the redirect to the browser: {}", sent.error().message());
  log::debug(log_target, "OAuth login listener HTTP Redirect sent, extracting JWT data from OAuth response.");

  if (!head.path) {
    log::info(log_target, "Path was empty?");
    return {};
  }
  log::info(log_target, "Request path contained token details: {}", without_query(*head.path));
  return {Outcome::Kind::result, std::move(*head.path)};
}

// Binding and listening happen on the caller's thread, so a port in use comes back as an error
// here. The handler is called at most once, and not at all after a stop.
Result<std::uint16_t> start(Settings settings, std::function<void(std::string)> handler) {
  auto redirect = CORVANTA_TRY(prepare_redirect(settings.redirect_path));

  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return fail(os_error(errno));
  // Lets a new listener bind while connections of the last one linger in TIME_WAIT; a port
  // that another socket listens on stays refused.
  int on = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = listening_address();
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) return fail(os_error(errno));
  if (::listen(listener.get(), SOMAXCONN) < 0) return fail(os_error(errno));
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) < 0) return fail(os_error(errno));
  std::uint16_t port = ntohs(bound.sin_port);
  log::debug(log_target, "Started with port {}", port);

  // From here the thread owns the descriptor; if the thread cannot be created, the catch block
  // closes it.
  int fd = listener.release();
  try {
    std::thread([fd, redirect = std::move(redirect), timeout = settings.read_timeout,
                 handler = std::move(handler)] {
      panic::set_thread_name("oauth-listener");
      Fd owned(fd);  // closed when the loop ends: the port is free again
      panic::guard([&] { accept_loop(owned.get(), redirect, timeout, handler); });
    }).detach();
  } catch (const std::system_error& e) {
    ::close(fd);
    return fail(e.what());
  }
  return port;
}

// Fails when nothing listens on the port. Success means the stop bytes were sent, not that the
// thread has ended, so the port may stay taken for a moment.
Status cancel() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(os_error(errno));
  sockaddr_in address = listening_address();
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) return fail(os_error(errno));
  return send_all(fd.get(), std::string_view(reinterpret_cast<const char*>(kStopCode.data()), kStopCode.size()));
}

}  // namespace corvanta::oauth_plugin
