// The test a proxy must pass before it is kept: through it, the hub's health address answers
// 200, and so does a listener of our own on the loopback interface (through the proxy, or with
// the loopback addresses excluded from it). Both proxy schemes and both exclusion choices are
// tried in a fixed order; the first combination that works wins. Blocking: run it on the
// blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/http_client.hpp"
#include "base/result.hpp"

namespace corvanta::orchestrator {

// The hosts a passed test may exclude from the proxy (and the no-proxy list then kept).
inline constexpr std::string_view loopback_exclusion_list = "localhost, 127.0.0.0, 127.0.0.1, 127.0.1.1, local.home";

// Where the loopback requests go when the test listener cannot be started (the orchestrator).
inline constexpr std::uint16_t fallback_loopback_port = 29207;

struct ProxyCheckOptions {
  // The hub's web address; its health address is this with the path /api/health.
  std::string hub_web_address;
  // Each test request ends within these, so a proxy that swallows connections cannot hold
  // the test (and its listener) forever.
  http::Timeouts timeouts{std::chrono::seconds(5), std::chrono::seconds(15)};
  // Trust this CA bundle instead of the system store (tests).
  std::optional<std::filesystem::path> ca_file;

  // The hub of the build settings (or its replacement, below) and the time-outs above.
  static ProxyCheckOptions defaults();
};

// Makes `defaults()` test against another hub: a development build's replacement of the hub
// address, set once at start.
void use_hub_web_address(std::string address);

// What a passed test keeps: the URL text as the working attempt set it (credentials
// included: never log it) and the no-proxy list (the loopback exclusion list, or none when the
// working attempt sent loopback requests through the proxy).
struct WorkingProxy {
  std::string url;
  std::optional<std::string> no_proxy;
};

// Runs the test with a validated proxy URL (credentials set in it). Fails with the last
// attempt's error text, or "Unknown error occurred." when no attempt recorded one.
Result<WorkingProxy> find_correct_proxy_configuration(http::Url url, const ProxyCheckOptions& options);

// Starts the test listener on 127.0.0.1 at a port of the system's choice, served by its own
// thread, and answers the port. Every connection gets "HTTP/1.1 200 OK" with the body
// "Corvanta", whatever it asked, until a connection's first read brings the stop code.
Result<std::uint16_t, std::error_code> start_listener();

// Sends the stop code to the listener at `port` and waits (bounded) until it has closed its
// port. Errors are ignored.
void stop_listener(std::uint16_t port);

// Judges the outcome of one test request: only an answer with status 200 passes.
Result<void> check_response(const Result<http::Response, http::Error>& outcome, std::string_view hub_web_address);

}  // namespace corvanta::orchestrator
