// The page's HTTP requests through the program's client: against a loopback server, through a
// loopback proxy with credentials, redirects judged by the scope, and cancelling.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugin_fixture.hpp"
#include "shell/plugins/bytes.hpp"
#include "orchestrator/proxy.hpp"
#include "shell/plugins/http.hpp"
#include "support/forward_proxy.hpp"
#include "support/http_server.hpp"

namespace corvanta::shell::plugins {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using corvanta::testing::basic_credentials;
using corvanta::testing::ForwardProxy;
using corvanta::testing::HttpRequest;
using corvanta::testing::HttpResponse;
using corvanta::testing::HttpServer;
using testing::PluginTest;

// Waits (real time, bounded) until `done` holds.
template <typename F>
bool eventually(F done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A server that takes one request and then either never answers, or answers with a body that
// never ends; it notes when the client has gone.
class TrickleServer {
 public:
  explicit TrickleServer(bool answers) : answers_(answers), acceptor_([this](int fd) { serve(fd); }) {}
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(acceptor_.port()) + path; }
  std::atomic<bool> requested{false};
  std::atomic<bool> client_gone{false};

 private:
  void serve(int fd) {
    corvanta::testing::net::Stream stream(fd);
    std::string pending;
    HttpRequest request;
    if (!corvanta::testing::net::read_request(stream, pending, request)) return;
    requested = true;
    if (!answers_) {
      char c;
      while (stream.read(&c, 1) > 0) {
      }
      if (!acceptor_.stopping()) client_gone = true;
      return;
    }
    if (!stream.write_all("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n"))
      return;
    const std::string chunk = "1000\r\n" + std::string(4096, 'w') + "\r\n";
    while (!acceptor_.stopping()) {
      if (!stream.write_all(chunk)) {
        client_gone = true;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  bool answers_;
  corvanta::testing::net::Acceptor acceptor_;
};

class Fetch : public PluginTest {
 protected:
  // Plain HTTP to any host (the application's own grant admits HTTPS and the orchestrator's port).
  void SetUp() override { use_scope("http://*"); }
  void use_scope(const std::string& pattern) {
    host({http_plugin()}, test_grant({"http:default", {{"identifier", "http:allow-fetch"}, {"allow", {{{"url", pattern}}}}}}));
  }

  json send(json request) {
    auto rid = value("plugin:http|fetch", std::move(request));
    return value("plugin:http|fetch_send", {{"rid", rid}});
  }
  std::string body(const json& head) {
    std::string all;
    for (;;) {
      auto chunk = value("plugin:http|fetch_read_body", {{"rid", head["rid"]}});
      if (chunk.is_null()) return all;
      all += *from_base64(chunk.get<std::string>());
    }
  }
  static std::optional<std::string> header(const json& head, const std::string& name) {
    for (const auto& h : head["headers"])
      if (h[0] == name) return h[1].get<std::string>();
    return std::nullopt;
  }
};

TEST_F(Fetch, TheAnswerStreamsBackWithThePagesHeadersAndAnEmptyOrigin) {
  const std::string big(2 * 1024 * 1024 + 123, 'b');
  HttpServer server([&](const HttpRequest& r) {
    auto response = HttpResponse::text(201, r.path() == "/big" ? big : "echo:" + r.body, "application/json");
    response.headers.emplace_back("X-Pod", "ready");
    return response;
  });

  auto head = send({{"url", server.url("/api/datasets?limit=20")},
                    {"method", "post"},
                    {"headers", {{"user-agent", "Corvanta Desktop App 15.44.25"}, {"Origin", "corvanta://localhost"}, {"Accept", "application/json"}}},
                    {"body", to_base64("{\"name\":\"x\"}")}});
  EXPECT_EQ(head["status"], 201);
  EXPECT_EQ(head["statusText"], "Created");
  EXPECT_EQ(head["url"], server.url("/api/datasets?limit=20"));
  EXPECT_EQ(header(head, "X-Pod"), "ready");
  EXPECT_EQ(body(head), "echo:{\"name\":\"x\"}");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& seen = requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("Origin"), "");
  EXPECT_EQ(seen.header("User-Agent"), "Corvanta Desktop App 15.44.25");
  EXPECT_EQ(seen.header("Accept"), "application/json");

  // A large body arrives in several pieces, whole.
  auto big_head = send({{"url", server.url("/big")}});
  EXPECT_EQ(body(big_head), big);
  // The body's id is gone after its end.
  EXPECT_FALSE(call("plugin:http|fetch_read_body", {{"rid", big_head["rid"]}}));
}

TEST_F(Fetch, RequestsGoThroughTheNamedProxyWithItsCredentialsUnlessTheHostBypassesIt) {
  HttpServer hub([](const HttpRequest& r) { return HttpResponse::text(200, "hub " + r.path()); });
  ForwardProxy proxy(ForwardProxy::Options{.credentials = std::make_pair("ada", "s3cret:pw"), .hosts = {{"hub.test", "127.0.0.1"}}});
  const std::string hub_url = "http://hub.test:" + std::to_string(hub.port()) + "/api/health";
  // The user configured this proxy (the proxy settings); the page names it with each request.
  app_.manage(std::make_shared<orchestrator::ManagedProxyConfig>(orchestrator::ProxyConfig{.proxy_url = proxy.url()}));
  auto with_proxy = [&](json options) {
    return json{{"url", hub_url}, {"connectTimeout", 3000}, {"proxy", {{"all", options}}}};
  };

  auto head = send(with_proxy({{"url", proxy.url()}, {"basicAuth", {{"username", "ada"}, {"password", "s3cret:pw"}}}, {"noProxy", "other.test"}}));
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(body(head), "hub /api/health");
  const auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].forwarded);
  EXPECT_EQ(seen[0].target, hub_url);
  EXPECT_EQ(seen[0].proxy_authorization, basic_credentials("ada", "s3cret:pw"));

  // Without credentials the proxy refuses, and the page sees its answer.
  EXPECT_EQ(send(with_proxy({{"url", proxy.url()}}))["status"], 407);

  // A host in the no-proxy list is reached directly: here that means it cannot be found at all.
  const auto before = proxy.seen().size();
  auto rid = value("plugin:http|fetch", with_proxy({{"url", proxy.url()}, {"noProxy", "localhost, hub.test"}}));
  EXPECT_FALSE(call("plugin:http|fetch_send", {{"rid", rid}}));
  // Loopback addresses never take the proxy.
  auto local = send({{"url", hub.url("/local")}, {"proxy", {{"all", {{"url", proxy.url()}}}}}});
  EXPECT_EQ(body(local), "hub /local");
  EXPECT_EQ(proxy.seen().size(), before);

  EXPECT_EQ(refusal("plugin:http|fetch", with_proxy({{"url", "socks5://ada:s3cret@127.0.0.1:1080"}})).find("s3cret"),
            std::string::npos);
}

// The page may name only the proxy the user configured: any other address, a loopback port of
// some local service above all, would make the program connect wherever the page likes.
TEST_F(Fetch, APageGivenProxyMustBeTheConfiguredOne) {
  HttpServer hub([](const HttpRequest& r) { return HttpResponse::text(200, "hub " + r.path()); });
  ForwardProxy configured(ForwardProxy::Options{.hosts = {{"hub.test", "127.0.0.1"}}});
  ForwardProxy other(ForwardProxy::Options{.hosts = {{"hub.test", "127.0.0.1"}}});
  const std::string hub_url = "http://hub.test:" + std::to_string(hub.port()) + "/x";
  const auto through = [&](const std::string& proxy) {
    return json{{"url", hub_url}, {"connectTimeout", 3000}, {"proxy", {{"all", {{"url", proxy}}}}}};
  };
  const std::string refused = "invalid args `proxy` for command `plugin:http|fetch`: ";

  // No proxy configured: none may be named.
  EXPECT_EQ(refusal("plugin:http|fetch", through(other.url())).rfind(refused, 0), 0u);
  app_.manage(std::make_shared<orchestrator::ManagedProxyConfig>(
      orchestrator::ProxyConfig{.proxy_username = "ana", .proxy_password = "pw", .proxy_url = configured.url()}));
  for (const std::string& address : {other.url(), std::string("http://127.0.0.1:29207"), std::string("http://localhost:1/")}) {
    auto text = refusal("plugin:http|fetch", through(address));
    EXPECT_EQ(text.rfind(refused, 0), 0u) << text;
  }
  EXPECT_TRUE(other.seen().empty());

  EXPECT_EQ(send(through(configured.url()))["status"], 200);
  ASSERT_EQ(configured.seen().size(), 1u);
  // The same proxy written another way is still the configured one.
  EXPECT_EQ(send(through(configured.url() + "/"))["status"], 200);
  // Without a proxy the request goes straight on.
  EXPECT_EQ(send({{"url", hub.url("/direct")}})["status"], 200);
}

// Headers meant for one origin never travel to another on a redirect.
TEST_F(Fetch, ARedirectToAnotherOriginDropsTheCredentialHeaders) {
  std::mutex mutex;
  std::vector<HttpRequest> arrived;
  HttpServer elsewhere([&](const HttpRequest& r) {
    std::lock_guard g(mutex);
    arrived.push_back(r);
    return HttpResponse::text(200, "elsewhere");
  });
  HttpServer start([&](const HttpRequest& r) {
    auto moved = HttpResponse::text(302, "");
    moved.headers.emplace_back("Location", r.path() == "/same" ? "/landed" : elsewhere.url("/landed"));
    if (r.path() == "/landed") return HttpResponse::text(200, r.header("cookie").value_or("none"));
    return moved;
  });
  const json headers = {{"Authorization", "Bearer hub-token"},
                        {"Cookie", "session=abc"},
                        {"Proxy-Authorization", "Basic cHJveHk6cHc="},
                        {"X-Trace", "t1"}};
  auto head = send({{"url", start.url("/away")}, {"headers", headers}});
  EXPECT_EQ(head["status"], 200);
  {
    std::lock_guard g(mutex);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].header("x-trace"), "t1");
    for (const char* name : {"authorization", "cookie", "proxy-authorization"})
      EXPECT_FALSE(arrived[0].header(name)) << name << " reached the other origin";
  }
  // Within the origin they stay.
  EXPECT_EQ(body(send({{"url", start.url("/same")}, {"headers", headers}})), "session=abc");
}

TEST_F(Fetch, RedirectsAreFollowedWithinTheScopeOnly) {
  std::atomic<int> port{0};
  HttpServer server([&port](const HttpRequest& r) {
    auto moved = HttpResponse::text(r.path() == "/start" ? 303 : 302, "");
    if (r.path() == "/start") moved.headers.emplace_back("Location", "/next");
    else if (r.path() == "/away") moved.headers.emplace_back("Location", "http://127.0.0.1:" + std::to_string(port.load()) + "/next");
    else return HttpResponse::text(200, "arrived by " + r.method);
    return moved;
  });
  port = server.port();

  auto head = send({{"url", server.url("/start")}, {"method", "POST"}, {"body", to_base64("form")}});
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["url"], server.url("/next"));
  EXPECT_EQ(body(head), "arrived by GET");

  auto as_is = send({{"url", server.url("/start")}, {"maxRedirections", 0}});
  EXPECT_EQ(as_is["status"], 303);
  EXPECT_EQ(header(as_is, "Location"), "/next");

  // Only the orchestrator-like address is in scope; its redirect to another host is refused.
  use_scope("http://localhost:" + std::to_string(server.port()) + "/*");
  const auto before = server.request_count();
  auto rid = value("plugin:http|fetch", {{"url", "http://localhost:" + std::to_string(server.port()) + "/away"}});
  auto refused = call("plugin:http|fetch_send", {{"rid", rid}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "url not allowed on the configured scope: " + server.url("/next"));
  EXPECT_EQ(server.request_count(), before + 1);
}

TEST_F(Fetch, CancellingStopsTheTransfer) {
  {  // While waiting for the answer.
    TrickleServer silent(false);
    auto rid = value("plugin:http|fetch", {{"url", silent.url("/slow")}});
    auto sending = start("plugin:http|fetch_send", {{"rid", rid}});
    ASSERT_TRUE(eventually([&] { return silent.requested.load(); }));
    EXPECT_FALSE(sending.answered());
    value("plugin:http|fetch_cancel", {{"rid", rid}});
    auto answer = sending.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Request cancelled");
    EXPECT_TRUE(eventually([&] { return silent.client_gone.load(); }));
  }
  {  // While the body streams in.
    TrickleServer endless(true);
    auto head = send({{"url", endless.url("/model.bin")}});
    EXPECT_EQ(head["status"], 200);
    auto chunk = value("plugin:http|fetch_read_body", {{"rid", head["rid"]}});
    EXPECT_FALSE(from_base64(chunk.get<std::string>())->empty());
    value("plugin:http|fetch_cancel_body", {{"rid", head["rid"]}});
    EXPECT_TRUE(eventually([&] { return endless.client_gone.load(); }));
    EXPECT_FALSE(call("plugin:http|fetch_read_body", {{"rid", head["rid"]}}));
  }
  {  // Cancelled before it was sent: nothing goes out.
    TrickleServer never(false);
    auto rid = value("plugin:http|fetch", {{"url", never.url("/")}});
    value("plugin:http|fetch_cancel", {{"rid", rid}});
    EXPECT_FALSE(call("plugin:http|fetch_send", {{"rid", rid}}));
    EXPECT_FALSE(never.requested.load());
  }
}

TEST_F(Fetch, TheApplicationsGrantAdmitsHttpsAndTheOrchestratorsPortOnly) {
  host({http_plugin()});
  EXPECT_TRUE(value("plugin:http|fetch", {{"url", "http://localhost:29207/health"}}).is_number());
  EXPECT_TRUE(value("plugin:http|fetch", {{"url", "https://hub.example/api/projects"}}).is_number());
  EXPECT_EQ(refusal("plugin:http|fetch", {{"url", "http://localhost:29208/"}}),
            "url not allowed on the configured scope: http://localhost:29208/");
  EXPECT_EQ(refusal("plugin:http|fetch", {{"url", "http://hub.example/"}}),
            "url not allowed on the configured scope: http://hub.example/");
}

}  // namespace
}  // namespace corvanta::shell::plugins
