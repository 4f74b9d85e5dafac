#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/log.hpp"
#include "orchestrator/proxy_check.hpp"
#include "support/forward_proxy.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::orchestrator {
namespace {

using namespace std::chrono_literals;
using testing::ForwardProxy;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;

const std::string loopback_list = std::string(loopback_exclusion_list);

bool port_accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The port of the listener a test started, from its log line.
std::optional<std::uint16_t> listener_port(const log::Capture& capture) {
  static const std::regex bound(R"(Listener bound to port '(\d+)'\.)");
  for (const auto& message : capture.messages()) {
    std::smatch m;
    if (std::regex_search(message, m, bound)) return static_cast<std::uint16_t>(std::stoi(m[1]));
  }
  return std::nullopt;
}

// Raw bytes to a port (then the end of the sending side), and whatever comes back until the
// peer closes.
std::string exchange(std::uint16_t port, std::string_view bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buffer[512];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

http::Url url_of(const std::string& text) {
  auto url = http::Url::parse(text);
  EXPECT_TRUE(url) << text;
  return *url;
}

// A hub on 127.0.0.1 that the proxies know as hub.test, plain or with TLS.
struct Hub {
  explicit Hub(bool tls, HttpServer::Handler handler = [](const HttpRequest&) { return HttpResponse::text(200, "ok"); })
      : server(std::move(handler), tls ? HttpServer::Options{.tls = ca.issue({"hub.test"})} : HttpServer::Options{}) {
    ca.write_cert(dir / "ca.pem");
    options.hub_web_address = std::string(tls ? "https" : "http") + "://hub.test:" + std::to_string(server.port());
    options.timeouts = {2s, 5s};
    options.ca_file = dir / "ca.pem";
  }

  testing::TempDir dir;
  testing::TestCertificateAuthority ca;
  HttpServer server;
  ProxyCheckOptions options;
};

ForwardProxy::Options plain_proxy() { return {.allow_connect = true, .hosts = {{"hub.test", "127.0.0.1"}}}; }

TEST(ProxyCheck, APlainHttpProxyPassesAtTheSecondAttemptWithLoopbackExcluded) {
  for (bool tls_hub : {false, true}) {
    SCOPED_TRACE(tls_hub ? "https hub (tunnelled)" : "http hub (forwarded)");
    Hub hub(tls_hub);
    ForwardProxy proxy(plain_proxy());
    log::Capture capture;

    auto working = find_correct_proxy_configuration(url_of(proxy.url()), hub.options);
    ASSERT_TRUE(working) << working.error().message();
    EXPECT_EQ(working->url, proxy.url() + "/");
    EXPECT_EQ(working->no_proxy, loopback_list);

    auto messages = capture.messages("desktop::orchestrator::proxy_check");
    auto position = [&](const std::string& text) {
      return std::find(messages.begin(), messages.end(), text) - messages.begin();
    };
    auto first = position("Testing proxy configuration supplied with scheme 'https' and NO_PROXY for localhost: true");
    auto second = position("Testing proxy configuration supplied with scheme 'http' and NO_PROXY for localhost: true");
    auto found = position("Found working config for communication with proxy. Scheme 'http', NO_PROXY for localhost: true");
    ASSERT_LT(found, static_cast<long>(messages.size()));
    EXPECT_LT(first, second);
    EXPECT_LT(second, found);
    EXPECT_EQ(position("Testing proxy configuration supplied with scheme 'https' and NO_PROXY for localhost: false"),
              static_cast<long>(messages.size()));

    // The hub was reached through the proxy; the listener directly (loopback was excluded).
    ASSERT_EQ(proxy.seen().size(), 1u);
    EXPECT_EQ(proxy.seen()[0].method, tls_hub ? "CONNECT" : "GET");
    EXPECT_EQ(hub.server.requests().at(0).path(), "/api/health");
    EXPECT_TRUE(capture.contains("Proxy configuration: Listener received connection."));

    // The listener is gone once the test has answered.
    auto port = listener_port(capture);
    ASSERT_TRUE(port);
    EXPECT_FALSE(port_accepts(*port));
  }
}

TEST(ProxyCheck, AnAttemptWithoutTheExclusionSendsLoopbackThroughTheProxy) {
  // The hub fails its first health request, so only the fourth attempt (http, no exclusion) passes.
  std::atomic<int> calls{0};
  Hub hub(false, [&](const HttpRequest&) {
    return HttpResponse::text(calls++ == 0 ? 503 : 200, "");
  });
  ForwardProxy proxy(plain_proxy());
  log::Capture capture;

  auto working = find_correct_proxy_configuration(url_of(proxy.url()), hub.options);
  ASSERT_TRUE(working) << working.error().message();
  EXPECT_EQ(working->url, proxy.url() + "/");
  EXPECT_EQ(working->no_proxy, std::nullopt);
  EXPECT_TRUE(capture.contains("Found working config for communication with proxy. Scheme 'http', NO_PROXY for localhost: false"));

  auto port = listener_port(capture);
  ASSERT_TRUE(port);
  auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 3u);  // attempt 2's hub request, attempt 4's hub and loopback requests
  EXPECT_EQ(seen[2].target, "http://localhost:" + std::to_string(*port) + "/");
  EXPECT_TRUE(seen[2].forwarded);
  EXPECT_FALSE(port_accepts(*port));
}

TEST(ProxyCheck, OnlyAHubAnswering200Passes) {
  Hub hub(false, [](const HttpRequest&) { return HttpResponse::text(204, ""); });
  ForwardProxy proxy(plain_proxy());
  log::Capture capture;

  auto working = find_correct_proxy_configuration(url_of(proxy.url()), hub.options);
  ASSERT_FALSE(working);
  // The fourth attempt's error: the hub's answer through the http-addressed proxy.
  EXPECT_EQ(working.error().message(), "Invalid proxy configuration. Raw error for url (" + hub.options.hub_web_address +
                                         "/api/health) is: 204 No Content");
  auto records = capture.records();
  auto summary = std::find_if(records.begin(), records.end(), [](const log::Record& r) {
    return r.message.starts_with("Failed to find valid proxy configuration: [");
  });
  ASSERT_NE(summary, records.end());
  EXPECT_EQ(summary->level, log::Level::info);
  auto port = listener_port(capture);
  ASSERT_TRUE(port);
  EXPECT_FALSE(port_accepts(*port));
}

TEST(ProxyCheck, SendsBasicCredentialsAndNeverShowsThePassword) {
  for (bool tls_hub : {false, true}) {
    SCOPED_TRACE(tls_hub ? "https hub (tunnelled)" : "http hub (forwarded)");
    Hub hub(tls_hub);
    auto options = plain_proxy();
    options.credentials = std::make_pair(std::string("clinic"), std::string("Pa55:w@rd"));
    ForwardProxy proxy(options);
    log::Capture capture;

    auto url = url_of(proxy.url());
    ASSERT_TRUE(url.set_username("clinic"));
    ASSERT_TRUE(url.set_password("Pa55:w@rd"));
    auto working = find_correct_proxy_configuration(url, hub.options);
    ASSERT_TRUE(working) << working.error().message();
    for (const auto& seen : proxy.seen())
      EXPECT_EQ(seen.proxy_authorization, testing::basic_credentials("clinic", "Pa55:w@rd"));

    // The wrong password fails; neither the error nor any log line shows it.
    auto wrong = url_of(proxy.url());
    ASSERT_TRUE(wrong.set_username("clinic"));
    ASSERT_TRUE(wrong.set_password("not-the-Secret"));
    auto refused = find_correct_proxy_configuration(wrong, hub.options);
    ASSERT_FALSE(refused);
    if (tls_hub)
      EXPECT_EQ(refused.error().message(),
                "Unable to connect to " + hub.options.hub_web_address + ". Response was 407 Proxy Authentication Required");
    else
      EXPECT_EQ(refused.error().message(), "Invalid proxy configuration. Raw error for url (" +
                                             hub.options.hub_web_address + "/api/health) is: 407 Proxy Authentication Required");
    for (const auto& record : capture.records()) {
      EXPECT_EQ(record.line.find("not-the-Secret"), std::string::npos) << record.line;
      EXPECT_EQ(record.line.find("Pa55"), std::string::npos) << record.line;
    }
  }
}

TEST(ProxyCheck, AProxyThatNeverAnswersFailsWithinTheTimeOuts) {
  Hub hub(false);
  hub.options.timeouts = {200ms, 300ms};
  ForwardProxy proxy({.swallow = true});
  log::Capture capture;

  auto started = std::chrono::steady_clock::now();
  auto working = find_correct_proxy_configuration(url_of(proxy.url()), hub.options);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(working);
  EXPECT_TRUE(working.error().message().starts_with("Unable to connect to " + hub.options.hub_web_address + ". "))
      << working.error().message();
  EXPECT_LT(took, 30s);  // bounded: six requests of at most 300 ms each, plus the listener's stop
  EXPECT_GE(proxy.connections(), 4u);
  EXPECT_EQ(hub.server.request_count(), 0u);
  auto port = listener_port(capture);
  ASSERT_TRUE(port);
  EXPECT_FALSE(port_accepts(*port));
}

TEST(ProxyCheckListener, AnswersEveryRequestAlikeUntilTheStopCode) {
  log::Capture capture;
  auto port = start_listener();
  ASSERT_TRUE(port) << port.error().message();
  EXPECT_TRUE(capture.contains("Proxy configuration: Setting up listener to test if localhost connections need a proxy."));
  EXPECT_TRUE(capture.contains("Proxy configuration: Listener bound to port '" + std::to_string(*port) + "'."));

  for (const char* method : {"GET", "POST", "DELETE"}) {
    http::Request r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(*port) + "/any/path?x=1";
    r.body = std::string(method) == "POST" ? "payload" : "";
    r.timeouts = {2s, 5s};
    auto answer = http::send(r);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "Corvanta");
  }

  // A first read shorter than the stop code, bytes that are no HTTP at all, and a connection that
  // sends nothing are answered.
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nCorvanta";
  EXPECT_EQ(exchange(*port, std::string_view("\0ST", 3)), answer);
  EXPECT_EQ(exchange(*port, "garbage"), answer);
  EXPECT_EQ(exchange(*port, ""), answer);
  EXPECT_TRUE(port_accepts(*port));

  stop_listener(*port);
  EXPECT_TRUE(capture.contains("Shutting down listener."));
  EXPECT_FALSE(port_accepts(*port));
  stop_listener(*port);  // stopping twice is harmless
}

TEST(ProxyCheck, JudgesEachOutcome) {
  const std::string hub = "https://hub.example";
  http::Response ok;
  ok.status = 200;
  ok.reason = "OK";
  EXPECT_TRUE(check_response(ok, hub));

  http::Response no_content;
  no_content.status = 204;
  no_content.reason = "No Content";
  no_content.url = "https://hub.example/api/health";
  EXPECT_EQ(check_response(no_content, hub).error().message(),
            "Invalid proxy configuration. Raw error for url (https://hub.example/api/health) is: 204 No Content");

  using Outcome = Result<http::Response, http::Error>;
  Outcome tunnel_refused = std::unexpected(http::Error{http::ErrorKind::proxy, "CONNECT tunnel failed, response 403", 403});
  EXPECT_EQ(check_response(tunnel_refused, hub).error().message(),
            "Unable to connect to https://hub.example. Response was 403 Forbidden");

  Outcome timed_out = std::unexpected(http::Error{http::ErrorKind::timeout, "Operation timed out after 300 milliseconds", {}});
  EXPECT_EQ(check_response(timed_out, hub).error().message(),
            "Unable to connect to https://hub.example. Operation timed out after 300 milliseconds");
}

}  // namespace
}  // namespace corvanta::orchestrator
