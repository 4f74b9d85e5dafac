// The stand-in's update hold, its migrating health answer and its options beside the
// executable, which the install tests rely on to tell published versions apart.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/http_client.hpp"
#include "orchestrator_install/published_fake.hpp"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
http::Response call(const std::string& method, const std::string& path) {
  http::Request request;
  request.method = method;
  request.url = "http://127.0.0.1:29207" + path;
  if (method == "POST") request.body = R"({"max_wait_seconds":43200})";
  auto response = http::send(request);
  EXPECT_TRUE(response.has_value()) << response.error().message();
  return response ? *response : http::Response{};
}

std::string hold_status(const http::Response& r) { return nlohmann::json::parse(r.body).at("status"); }

TEST(FakeOrchestrator, OptionsBesideTheExecutableWinOverTheEnvironment) {
  TempDir dir;
  PublishedFake fake(dir, "# version of this copy\nFAKE_ORCH_VERSION=15.4.0\n", {"FAKE_ORCH_VERSION=1.0.0"});
  auto r = call("GET", "/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(nlohmann::json::parse(r.body).at("orchestrator_version"), "15.4.0");
}

TEST(FakeOrchestrator, HealthFollowsItsScriptWithTheLastAnswerRepeating) {
  TempDir dir;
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
  PublishedFake fake(dir, "", {"FAKE_ORCH_HOLD=waiting,none:busy elsewhere,ready,404",
                               "FAKE_ORCH_HOLD_DELETE_FILE=" + deletes.string()});
  EXPECT_EQ(hold_status(call("POST", "/update/hold")), "waiting");
  auto none = call("GET", "/update/hold");
  EXPECT_EQ(hold_status(none), "none");
  EXPECT_EQ(nlohmann::json::parse(none.body).at("reason"), "busy elsewhere");
  EXPECT_EQ(hold_status(call("GET", "/update/hold")), "ready");
  EXPECT_EQ(call("GET", "/update/hold").status, 404);
  EXPECT_FALSE(fs::exists(deletes));
  EXPECT_EQ(hold_status(call("DELETE", "/update/hold")), "released");
  EXPECT_EQ(hold_status(call("DELETE", "/update/hold")), "released");
  EXPECT_EQ(read_text(deletes), "2\n");
}

}  // namespace
}  // namespace corvanta::testing
