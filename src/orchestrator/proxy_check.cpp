/*
 * Finds out which form of a proxy works by sending real requests through it. The search starts a
 * small listener on the loopback interface, tries the fixed attempts in turn and judges both
 * answers of each one with the same check. The listener runs on a detached thread that shares no
 * variables with the search: it learns that it should end from a special connection, and the
 * closing of that connection tells the search that the port is free. The hub address can be
 * replaced for the whole process, so its reads and writes share a mutex.
 */
#include "orchestrator/proxy_check.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "build_settings.hpp"

namespace corvanta::orchestrator {

namespace {

constexpr std::string_view target = "desktop::orchestrator::proxy_check";

// No HTTP request begins with a NUL byte.
constexpr std::array<char, 4> stop_code = {'\0', 'S', 'T', 'P'};
constexpr std::size_t read_size = 4048;
// The length in the header counts the body: "Corvanta" is 8 bytes. Change both together, or
// clients will cut the body short or wait for more.
constexpr std::string_view listener_answer = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nCorvanta";
// A connection that sends nothing cannot hold the listener (and so the stop code) longer.
constexpr std::chrono::seconds connection_read_timeout{5};
// How long stopping waits for the listener to close its port.
constexpr std::chrono::seconds stop_wait{10};

struct Attempt {
  std::string_view scheme;
  bool exclude_loopback;
};
// The order decides both results: the first pair that passes is kept, and when none does, the
// caller gets the error of the last one, plain http without exclusions.
constexpr std::array<Attempt, 4> attempts = {{{"https", true}, {"http", true}, {"https", false}, {"http", false}}};

// Call this straight after the failed system call, since a later call may overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Covers sending as well as receiving, in whole seconds; zero would mean no limit at all. On Linux
// the send limit also bounds connect, which is why stop_listener sets it before connecting.
void set_read_timeout(int fd, std::chrono::seconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count());
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One send may take only part of the data, so the rest goes round again: if 30 bytes of the
// 46-byte answer are taken, 16 remain. MSG_NOSIGNAL turns a connection closed by the peer into an
// ordinary error instead of a SIGPIPE that could end the process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// Owns listen_fd and handles one connection at a time, so a stop request waits its turn behind the
// connections queued before it.
void serve_listener(int listen_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      auto error = last_error();
      if (error.value() == EINTR) continue;
      log::error(target, "Unexpected incoming connection: {}", error.message());
      if (error.value() == EBADF || error.value() == EINVAL) return;  // the listener itself is gone
      continue;
    }
    log::info(target, "Proxy configuration: Listener received connection.");
    set_read_timeout(fd, connection_read_timeout);
    std::array<char, read_size> buffer{};
    ssize_t got;
    do {
      got = ::recv(fd, buffer.data(), buffer.size(), 0);
    } while (got < 0 && errno == EINTR);
    // A failed or timed-out read counts as an empty request: with got at 0 the stop code cannot
    // match, and the peer is still sent the answer.
    if (got < 0) {
      auto error = last_error();
      log::error(target, "Error reading incoming connection: {}", error.message());
      buffer.fill('\0');
      got = 0;
    }
    if (got >= static_cast<ssize_t>(stop_code.size()) && std::equal(stop_code.begin(), stop_code.end(), buffer.begin())) {
      log::info(target, "Shutting down listener.");
      // The port closes before the stopper's connection does: when the stopper sees the end of
      // its connection, nothing listens any more.
      ::close(listen_fd);
      ::close(fd);
      return;
    }
    if (!write_all(fd, listener_answer)) {
      auto error = last_error();
      log::error(target, "Error writing to incoming connection: {}", error.message());
    }
    ::close(fd);
  }
}

// All trailing slashes go first, so "hub//" becomes "hub/api/health" and not "hub///api/health".
std::string hub_health_address(std::string_view hub) {
  while (hub.ends_with('/')) hub.remove_suffix(1);
  return std::string(hub) + "/api/health";
}

std::string quoted_list(const std::vector<std::string>& texts) {
  std::vector<std::string> quoted;
  quoted.reserve(texts.size());
  for (const auto& t : texts) quoted.push_back(fmt::format("\"{}\"", t));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

}  // namespace

namespace {
std::mutex hub_address_mutex;
std::string& replaced_hub_address() {
  static std::string address;
  return address;
}
}  // namespace

// An empty address brings back the one from the build settings, because defaults() takes empty to
// mean no replacement.
void use_hub_web_address(std::string address) {
  std::lock_guard lock(hub_address_mutex);
  replaced_hub_address() = std::move(address);
}

ProxyCheckOptions ProxyCheckOptions::defaults() {
  ProxyCheckOptions options;
  std::lock_guard lock(hub_address_mutex);
  options.hub_web_address = replaced_hub_address().empty() ? std::string(build::hub_web_address) : replaced_hub_address();
  return options;
}

Result<std::uint16_t, std::error_code> start_listener() {
  log::info(target, "Proxy configuration: Setting up listener to test if localhost connections need a proxy.");
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname then writes the chosen one back into
  // addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Taken before close, which could change errno.
    auto error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  std::uint16_t port = ntohs(addr.sin_port);
  log::info(target, "Proxy configuration: Listener bound to port '{}'.", port);
  // The socket already listens here, so a client may connect before the thread reaches accept. The
  // thread now owns fd, and nothing joins it: each successful start needs a stop_listener call
  // with the returned port.
  std::thread(serve_listener, fd).detach();
  return port;
}

void stop_listener(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  set_read_timeout(fd, stop_wait);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      write_all(fd, std::string_view(stop_code.data(), stop_code.size()))) {
    char byte;
    // The listener sends nothing back to a stop request, so this normally blocks until the end of
    // the connection, which comes after the port has closed. The receive limit set above ends the
    // wait otherwise.
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
  }
  ::close(fd);
}

// Other success codes fail too: a 204 is reported as an invalid configuration. The URL is masked
// because this text reaches the user and the log.
Result<void> check_response(const Result<http::Response, http::Error>& outcome, std::string_view hub_web_address) {
  if (outcome) {
    if (outcome->status == 200) return {};
    return failf("Invalid proxy configuration. Raw error for url ({}) is: {}", http::mask_credentials(outcome->url),
                 outcome->status_text());
  }
  const http::Error& error = outcome.error();
  if (error.status) {
    auto reason = http::reason_phrase(*error.status);
    return failf("Unable to connect to {}. Response was {}{}{}", hub_web_address, *error.status,
                 reason.empty() ? "" : " ", reason);
  }
  return failf("Unable to connect to {}. {}", hub_web_address, error.message());
}

// Takes the URL by value, since each attempt rewrites its scheme. The text of that copy is what a
// passed test returns.
Result<WorkingProxy> find_correct_proxy_configuration(http::Url url, const ProxyCheckOptions& options) {
  auto listener = start_listener();
  std::uint16_t loopback_port = listener ? *listener : fallback_loopback_port;
  auto finish = [&] {
    // Without a listener of our own, the loopback requests go to the fallback port, and the stop
    // code must not be sent there.
    if (listener) stop_listener(*listener);
  };

  const std::string hub_health = hub_health_address(options.hub_web_address);
  const std::string loopback_address = fmt::format("http://localhost:{}/", loopback_port);
  std::vector<std::string> errors;

  for (const auto& attempt : attempts) {
    log::info(target, "Testing proxy configuration supplied with scheme '{}' and NO_PROXY for localhost: {}",
              attempt.scheme, attempt.exclude_loopback);
    url.set_scheme(attempt.scheme);  // a URL that refuses keeps its own scheme

    // Built anew for each attempt, so the exclusions of the first two do not carry over to the
    // last two.
    auto proxy = http::Proxy::from_url(url.text());
    if (!proxy) {
      errors.push_back(proxy.error().message());
      continue;
    }
    if (attempt.exclude_loopback) proxy->exclude(loopback_exclusion_list);

    auto request = [&](const std::string& address) {
      http::Request r;
      r.url = address;
      r.proxy = *proxy;
      r.proxy_loopback = true;  // only the exclusion list decides what bypasses the proxy
      r.timeouts = options.timeouts;
      r.ca_file = options.ca_file;
      return http::send(r);
    };
    auto hub = check_response(request(hub_health), options.hub_web_address);
    auto loopback = check_response(request(loopback_address), options.hub_web_address);

    if (hub && loopback) {
      log::info(target, "Found working config for communication with proxy. Scheme '{}', NO_PROXY for localhost: {}",
                attempt.scheme, attempt.exclude_loopback);
      finish();
      WorkingProxy working{url.text(), std::nullopt};
      if (attempt.exclude_loopback) working.no_proxy = std::string(loopback_exclusion_list);
      return working;
    }
    // When both requests fail, the hub's error is the one kept.
    errors.push_back(!hub ? hub.error().message() : loopback.error().message());
  }

  finish();
  log::info(target, "Failed to find valid proxy configuration: {}", quoted_list(errors));
  // Each failed attempt records a text, so this answer would take an empty attempts table.
  if (errors.empty()) return fail("Unknown error occurred.");
  return fail(errors.back());
}

}  // namespace corvanta::orchestrator
