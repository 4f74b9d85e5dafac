// The live collaborators against real parts.
#include <future>

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "orchestrator/supervisor_live.hpp"
#include "support/http_server.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::testing {
namespace {

// Checks the live health check against a real local server and then against none. The coroutine
// awaits one check on the runtime while the test thread blocks in get() for the Status it hands
// over.
Status run_check(Runtime& runtime, orchestrator::HealthCheck& health) {
  std::promise<Status> answer;
  // The pointers are parameters, not captures: a coroutine copies its parameters into its frame,
  // while captures would end with the temporary lambda.
  runtime.spawn([](orchestrator::HealthCheck* h, std::promise<Status>* out) -> asio::awaitable<void> {
    out->set_value(co_await h->check());
  }(&health, &answer));
  return answer.get_future().get();
}

TEST(LiveHealthCheck, AnyHttpAnswerIsAliveAndNoAnswerIsAFailure) {
  TempDir dir;
  auto runtime = std::make_shared<Runtime>(1, 1);
  RecordingAppHandle app(dir.path(), system_clock(), runtime);
  auto health = orchestrator::live_health_check(app);
  ASSERT_TRUE(health->open());

  {
    HttpServer orchestrator([](const HttpRequest&) { return HttpResponse::text(503, "migrating"); }, {.port = 29207});
    EXPECT_TRUE(run_check(*runtime, *health)) << "a 503 is an answer";
    ASSERT_EQ(orchestrator.request_count(), 1u);
    EXPECT_EQ(orchestrator.requests()[0].method, "GET");
    EXPECT_EQ(orchestrator.requests()[0].target, "/health") << "sent directly, not through a proxy";
  }
  // The server ended with the block above, so the same opened client now finds nobody on the port.
  auto refused = run_check(*runtime, *health);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().message().empty());
  runtime->shutdown();
}

}  // namespace
}  // namespace corvanta::testing
