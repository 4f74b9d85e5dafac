#include "support/forward_proxy.hpp"

#include <algorithm>
#include <cctype>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/http_client.hpp"

namespace corvanta::testing {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// Copies bytes both ways until either side closes (or is shut down by `stop`).
void relay(int client, int upstream) {
  // poll reports POLLHUP and POLLERR without being asked; recv then yields the remaining bytes or
  // the end.
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  char buffer[16384];
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      if (!send_all(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(got)))) return;
    }
  }
}

// "host:port" → (host, port); brackets of IPv6 literals stay on the host.
std::optional<std::pair<std::string, std::uint16_t>> split_authority(std::string_view authority,
                                                                      std::uint16_t default_port) {
  // "hub.test:8080" gives port 8080. In "[::1]" the last colon has a "]" after it, so the whole
  // text is the host and the default port applies. An empty or non-numeric port makes stoi throw
  // and ends as nullopt, as do 0 and 65536.
  std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos)
    return std::make_pair(std::string(authority), default_port);
  try {
    int port = std::stoi(std::string(authority.substr(colon + 1)));
    if (port <= 0 || port > 65535) return std::nullopt;
    return std::make_pair(std::string(authority.substr(0, colon)), static_cast<std::uint16_t>(port));
  } catch (...) {
    return std::nullopt;
  }
}

std::string plain_answer(int status, std::string_view extra_header = {}) {
  HttpResponse response = HttpResponse::text(status, std::string(http::reason_phrase(status)));
  if (!extra_header.empty()) {
    // extra_header must have the form "Name: value", since the value is taken from two characters
    // after the colon.
    auto colon = extra_header.find(':');
    response.headers.emplace_back(std::string(extra_header.substr(0, colon)),
                                  std::string(extra_header.substr(colon + 2)));
  }
  return net::format_response(response, true);
}

}  // namespace

ForwardProxy::ForwardProxy() : ForwardProxy(Options{}) {}

ForwardProxy::ForwardProxy(Options options) : options_(std::move(options)) {
  acceptor_ = std::make_unique<net::Acceptor>([this](int fd) { serve(fd); });
}

ForwardProxy::~ForwardProxy() { stop(); }

void ForwardProxy::stop() { acceptor_->stop(); }

std::string ForwardProxy::url(std::string_view scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port());
}

std::vector<ProxiedRequest> ForwardProxy::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::size_t ForwardProxy::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool ForwardProxy::wait_for_seen(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
}

void ForwardProxy::record(ProxiedRequest request) {
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(request));
  }
  changed_.notify_all();
}

std::string ForwardProxy::upstream_host(const std::string& host) const {
  // The host is lower-cased for the lookup, so the keys in options_.hosts must be lower case to
  // match: "Hub.Test" finds "hub.test".
  auto it = options_.hosts.find(lower(host));
  return it == options_.hosts.end() ? host : it->second;
}

void ForwardProxy::serve(int fd) {
  {
    std::lock_guard lock(mutex_);
    ++connections_;
  }
  if (options_.swallow) {
    acceptor_->wait_until_stopped();
    return;
  }
  // A client that speaks TLS to this plain proxy sends no request line: refuse it at once.
  char first = 0;
  // MSG_PEEK leaves the byte for read_request. A TLS handshake record starts with byte 22, which
  // is no upper-case letter.
  if (::recv(fd, &first, 1, MSG_PEEK) != 1 || !std::isupper(static_cast<unsigned char>(first))) return;

  net::Stream stream(fd);
  std::string pending;
  HttpRequest request;
  if (!net::read_request(stream, pending, request)) return;

  ProxiedRequest seen{request.method, request.target, request.header("Proxy-Authorization"), false};
  if (options_.credentials) {
    auto wanted = basic_credentials(options_.credentials->first, options_.credentials->second);
    if (seen.proxy_authorization != wanted) {
      record(seen);
      send_all(fd, plain_answer(407, "Proxy-Authenticate: Basic realm=\"test\""));
      return;
    }
  }

  // Connects to the request's server and records the request; answers 502 when it cannot.
  auto open_upstream = [&](const std::pair<std::string, std::uint16_t>& authority) {
    int upstream = net::connect_to(upstream_host(authority.first), authority.second);
    seen.forwarded = upstream >= 0;
    record(seen);
    if (upstream < 0) send_all(fd, plain_answer(502));
    return upstream;
  };

  if (request.method == "CONNECT") {
    auto authority = split_authority(request.target, 443);
    if (!options_.allow_connect || !authority) {
      record(seen);
      send_all(fd, plain_answer(405));
      return;
    }
    int upstream = open_upstream(*authority);
    if (upstream < 0) return;
    // pending may already hold tunnel bytes that came in the same read as the CONNECT head; they
    // must go upstream before the relay or they would be lost.
    if (send_all(fd, "HTTP/1.1 200 Connection Established\r\n\r\n") && send_all(upstream, pending)) relay(fd, upstream);
    ::close(upstream);
    return;
  }

  // Absolute form: http://host[:port]/path
  std::string_view target = request.target;
  if (!lower(target).starts_with("http://")) {
    record(seen);
    send_all(fd, plain_answer(400));
    return;
  }
  target.remove_prefix(7);
  std::size_t slash = target.find('/');
  std::string path = slash == std::string_view::npos ? "/" : std::string(target.substr(slash));
  auto authority = split_authority(target.substr(0, slash), 80);
  if (!authority) {
    record(seen);
    send_all(fd, plain_answer(400));
    return;
  }
  int upstream = open_upstream(*authority);
  if (upstream < 0) return;

  std::string out = request.method + " " + path + " " + request.version + "\r\n";
  for (const auto& [name, value] : request.headers) {
    auto key = lower(name);
    // These headers concern the hop from client to proxy. read_request has already removed any
    // chunked framing from the body, so the old framing headers would no longer fit and the length
    // is written anew below.
    if (key == "proxy-authorization" || key == "proxy-connection" || key == "connection" ||
        key == "transfer-encoding" || key == "content-length")
      continue;
    out += name + ": " + value + "\r\n";
  }
  if (!request.body.empty() || request.header("Content-Length"))
    out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  // The relay does not look for the end of the answer. Asking the server to close after it is what
  // ends the relay.
  out += "Connection: close\r\n\r\n" + request.body;
  if (send_all(upstream, out)) relay(fd, upstream);
  ::close(upstream);
}

}  // namespace corvanta::testing
