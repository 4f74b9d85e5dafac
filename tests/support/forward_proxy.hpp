// A forwarding HTTP proxy on the loopback interface for tests. It forwards plain HTTP requests
// in absolute form ("GET http://host:port/path"), tunnels CONNECT when allowed, can demand Basic
// credentials, and records what it saw. Host names can be mapped to addresses, so a test names
// its hub "hub.test" while the hub listens on 127.0.0.1.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/http_server.hpp"

namespace corvanta::testing {

struct ProxiedRequest {
  std::string method;  // "CONNECT" for a tunnel
  std::string target;  // "http://hub.test:8080/api/health" or "hub.test:443"
  std::optional<std::string> proxy_authorization;
  bool forwarded = false;  // false: refused (no credentials, CONNECT not allowed, bad target)
};

class ForwardProxy {
 public:
  struct Options {
    bool allow_connect = false;
    // Demands Proxy-Authorization with these Basic credentials (407 otherwise).
    std::optional<std::pair<std::string, std::string>> credentials;
    // Upstream host name → the address connected to instead.
    std::map<std::string, std::string> hosts;
    // Accepts connections and never reads or answers a byte.
    bool swallow = false;
  };

  ForwardProxy();
  explicit ForwardProxy(Options options);
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  std::uint16_t port() const { return acceptor_->port(); }
  // "{scheme}://127.0.0.1:{port}"
  std::string url(std::string_view scheme = "http") const;

  std::vector<ProxiedRequest> seen() const;
  std::size_t connections() const;
  bool wait_for_seen(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  void stop();

 private:
  void serve(int fd);
  void record(ProxiedRequest request);
  std::string upstream_host(const std::string& host) const;

  Options options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ProxiedRequest> seen_;
  std::size_t connections_ = 0;
  std::unique_ptr<net::Acceptor> acceptor_;
};

}  // namespace corvanta::testing
