// The stand-in's update hold, its migrating health answer and its options beside the
// executable, which the install tests rely on to tell published versions apart.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/http_client.hpp"
#include "orchestrator_install/published_fake.hpp"
#include "support/http_server.hpp"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
http::Response call(const std::string& method, const std::string& path, const std::string& origin = "http://127.0.0.1:29207",
                    http::Headers headers = {}) {
  http::Request request;
  request.method = method;
  request.url = origin + path;
  request.headers = std::move(headers);
  if (method == "POST") request.body = R"({"max_wait_seconds":43200})";
  auto response = http::send(request);
  EXPECT_TRUE(response.has_value()) << response.error().message();
  return response ? *response : http::Response{};
}

// Throws if the body is not JSON or has no status, which ends the test as a failure.
std::string hold_status(const http::Response& r) { return nlohmann::json::parse(r.body).at("status"); }

TEST(FakeOrchestrator, OptionsBesideTheExecutableWinOverTheEnvironment) {
  TempDir dir;
  // Both places set the version, and 15.4.0 from the file must win over 1.0.0. The comment line in
  // the options must be skipped.
  PublishedFake fake(dir, "# version of this copy\nFAKE_ORCH_VERSION=15.4.0\n", {"FAKE_ORCH_VERSION=1.0.0"});
  auto r = call("GET", "/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(nlohmann::json::parse(r.body).at("orchestrator_version"), "15.4.0");
}

TEST(FakeOrchestrator, HealthFollowsItsScriptWithTheLastAnswerRepeating) {
  TempDir dir;
  // Each request uses up one entry: migrating comes back as a 503 with a status body, then 500,
  // then 200, which repeats once the script has run out.
  PublishedFake fake(dir, "FAKE_ORCH_HEALTH=migrating,500,200\nFAKE_ORCH_VERSION=15.3.0\n", {});
  auto first = call("GET", "/health");
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(nlohmann::json::parse(first.body).at("status"), "migrating");
  EXPECT_EQ(call("GET", "/health").status, 500);
  EXPECT_EQ(call("GET", "/health").status, 200);
  EXPECT_EQ(call("GET", "/health").status, 200);
}

TEST(FakeOrchestrator, HoldAnswersItsScriptAndCountsDeletes) {
  TempDir dir;
  auto deletes = dir / "deletes";
  // POST and GET draw on the same script, so the POST takes waiting and the GETs take the rest in
  // order. Text after the colon in a none entry becomes the reason.
  PublishedFake fake(dir, "", {"FAKE_ORCH_HOLD=waiting,none:busy elsewhere,ready,404",
                               "FAKE_ORCH_HOLD_DELETE_FILE=" + deletes.string()});
  EXPECT_EQ(hold_status(call("POST", "/update/hold")), "waiting");
  auto none = call("GET", "/update/hold");
  EXPECT_EQ(hold_status(none), "none");
  EXPECT_EQ(nlohmann::json::parse(none.body).at("reason"), "busy elsewhere");
  EXPECT_EQ(hold_status(call("GET", "/update/hold")), "ready");
  EXPECT_EQ(call("GET", "/update/hold").status, 404);
  // The file appears only with the first DELETE, so its absence proves that nothing was released.
  // DELETE does not use the script, and the file holds the running count, 2 after two calls.
  EXPECT_FALSE(fs::exists(deletes));
  EXPECT_EQ(hold_status(call("DELETE", "/update/hold")), "released");
  EXPECT_EQ(hold_status(call("DELETE", "/update/hold")), "released");
  EXPECT_EQ(read_text(deletes), "2\n");
}

// With an upstream the fake registers there, then passes every request through unchanged, on
// IPv4 and IPv6 loopback, except the first stop request, which it still answers itself.
TEST(FakeOrchestrator, UpstreamGetsTheRegistrationAndEveryRequestButTheFirstStop) {
  HttpServer upstream([](const HttpRequest& r) {
    if (r.path() == "/__control/register") return HttpResponse::text(200, "{}", "application/json");
    // The unusual 299 marks an answer as the upstream's own, and the echoed method, target and
    // x-probe header show that the request came through unchanged, query included.
    return HttpResponse::text(299, "from upstream: " + r.method + " " + r.target + " " + r.header("x-probe").value_or("-"));
  });
  TempDir dir;
  PublishedFake fake(dir, "", {"FAKE_ORCH_UPSTREAM=127.0.0.1:" + std::to_string(upstream.port()), "ORCHESTRATOR_UUID=launch-9",
                               "FAKE_ORCH_STOP=stay"});
  // The registration arrives on its own time, so wait for it before front() reads the first
  // request.
  ASSERT_TRUE(upstream.wait_for_requests(1));
  auto registration = nlohmann::json::parse(upstream.requests().front().body);
  EXPECT_EQ(registration, nlohmann::json({{"uuid", "launch-9"}, {"pid", fake.pid()}}));

  struct Case {
    std::string origin, method, path;
    int status;
    std::string body;
  };
  // Order matters: the first stop is answered by the fake with 200, and the same request made
  // again, over IPv6, reaches the upstream. The stay option keeps the fake serving after that
  // first stop.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:29207", "GET", "/health?x=1", 299, "from upstream: GET /health?x=1 probe"},
      {"http://[::1]:29207", "GET", "/socket.io/?EIO=4&transport=polling", 299,
       "from upstream: GET /socket.io/?EIO=4&transport=polling probe"},
      {"http://127.0.0.1:29207", "POST", "/stop", 200, R"({"status":"stopping"})"},
      {"http://[::1]:29207", "POST", "/stop", 299, "from upstream: POST /stop probe"},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, c.origin, {{"X-Probe", "probe"}});
    EXPECT_EQ(r.status, c.status) << c.origin << " " << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.origin << " " << c.method << " " << c.path;
  }
  std::vector<std::string> seen;
  for (const auto& r : upstream.requests()) seen.push_back(r.method + " " + r.path());
  // path() drops the query, so /health?x=1 is listed as /health. POST /stop appears once although
  // it was sent twice, as the first never got here.
  EXPECT_EQ(seen, (std::vector<std::string>{"POST /__control/register", "GET /health", "GET /socket.io/", "POST /stop"}));
}

}  // namespace
}  // namespace corvanta::testing
