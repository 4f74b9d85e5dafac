// The orchestrator connection in the real window: the page's Socket.IO channel to the fake
// orchestrator on the product port, which relays every connection to the orchestrator stand-in,
// while the program's supervisor starts, restarts and loses it.
#include <gtest/gtest.h>

#include <signal.h>

#include <optional>

#include "orchestrator_install/published_fake.hpp"
#include "real_window.hpp"
#include "support/orchestrator_stand_in.hpp"

namespace corvanta::testing {
namespace {

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The program starts unmanaged: no orchestrator runs until the page asks for one or the test
// starts it.
class OrchestratorConnection : public RealWindow {
 protected:
  void SetUp() override {
    RealWindow::SetUp();
    if (HasFatalFailure()) return;
    auto stand_in = start_stand_in();
    ASSERT_TRUE(stand_in) << stand_in.error().message();
    auto uuid = session_->invoke("get_orchestrator_uuid");
    ASSERT_TRUE(uuid && uuid->contains("ok")) << (uuid ? uuid->dump() : uuid.error().message());
    uuid_ = (*uuid)["ok"]["uuid"].get<std::string>();
    // Every text the page adds from now on is kept, so a notice that came and went still counts.
    auto watching = session_->driver().execute(R"JS(
      window.__shownTexts = [];
      new MutationObserver((changes) => {
        for (const change of changes)
          for (const node of change.addedNodes) if (node.textContent) window.__shownTexts.push(node.textContent);
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
      return true;
    )JS");
    ASSERT_TRUE(watching) << watching.error().message();
  }

  // Whether the page shows `text` now (hidden parts, such as a toast sliding in, included).
  bool page_shows(const std::string& text) {
    auto shown = session_->driver().execute("return document.body.textContent.includes(" + json(text).dump() + ");");
    return shown && *shown == json(true);
  }
  // Whether the page has shown `text` at any time since the case began: notices can come and go
  // between two looks.
  bool ever_shown(const std::string& text) {
    auto shown = session_->driver().execute("return (window.__shownTexts || []).some((t) => t.includes(arguments[0])) || "
                                            "document.body.textContent.includes(arguments[0]);",
                                            json::array({text}));
    return shown && *shown == json(true);
  }
  bool log_has(const std::string& line, std::size_t times = 1) { return count_of(log_file_text(), line) >= times; }
  // Waits until the page has shown `text`.
  void see(const std::string& text, std::chrono::milliseconds timeout = 60s) {
    if (eventually([&] { return ever_shown(text); }, timeout)) return;
    auto body = session_->driver().execute("return document.body.innerText;");
    FAIL() << "the page never showed \"" << text << "\"; it shows: " << (body ? body->dump() : body.error().message())
           << "\nthe log:\n" << log_file_text();
  }

  json supervisor_state() {
    auto answer = session_->invoke("get_orchestrator_supervisor_state");
    return answer && answer->contains("ok") ? (*answer)["ok"]["state"] : json();
  }
  std::string found_line() const { return "Found orchestrator (" + uuid_ + ") started by this run of the app, or development server"; }
  std::string uuid_;
};

TEST_F(OrchestratorConnection, ASupervisedOrchestratorThatDiesIsRestartedWithOneNoticePerAttempt) {
  ASSERT_TRUE(relaunch_with(json::object()));
  json state;
  ASSERT_TRUE(eventually([&] { return (state = supervisor_state()).value("status", "") == "running"; }, 30s)) << state.dump();
  ASSERT_TRUE(eventually([&] { return log_has(found_line()); }, 30s)) << log_file_text();

  // Connected, the readiness probe went through the program's HTTP plugin and the relay.
  EXPECT_TRUE(eventually([&] { return log_has("Orchestrator ready "); }, 20s)) << log_file_text();

  // The page reached the stand-in from its own scheme over long polling first, then upgraded.
  auto connections = stand_in_->requests("connection");
  ASSERT_TRUE(connections) << connections.error().message();
  ASSERT_FALSE(connections->empty());
  EXPECT_EQ((*connections)[0]["transport"], "polling") << connections->dump();
  EXPECT_TRUE(eventually(
      [&] {
        auto sockets = stand_in_->control("GET", "sockets");
        return sockets && sockets->size() == 1 && (*sockets)[0]["transport"] == "websocket";
      },
      10s));

  // The orchestrator dies: one restart notice for the attempt, then the success once the new
  // process proved its identity again.
  const pid_t first = state["pid"].get<pid_t>();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_NO_FATAL_FAILURE(see("Attempt 1 of 3. Background and scheduled runs will resume when it is back."));
  ASSERT_NO_FATAL_FAILURE(see("The orchestrator has been restarted"));
  EXPECT_TRUE(log_has(found_line(), 2));
  EXPECT_TRUE(eventually([&] { return !page_shows("Restarting the orchestrator"); }, 10s));
  EXPECT_FALSE(ever_shown("Connection to orchestrator lost"));
  ASSERT_TRUE(eventually([&] { return (state = supervisor_state()).value("status", "") == "running"; }, 30s)) << state.dump();
  EXPECT_NE(state["pid"].get<pid_t>(), first);
}

TEST_F(OrchestratorConnection, AnOrchestratorThatDiesAtEveryStartIsReportedAsCrashingOnce) {
  ASSERT_TRUE(relaunch_with({{"FAKE_ORCH_EXIT_AFTER_MS", "300"}, {"FAKE_ORCH_EXIT_CODE", "1"}}));
  ASSERT_NO_FATAL_FAILURE(see("The orchestrator keeps crashing", 120s));
  json state = supervisor_state();
  EXPECT_EQ(state.value("status", ""), "stopped") << state.dump();
  EXPECT_TRUE(eventually([&] { return !page_shows("Restarting the orchestrator"); }, 10s));
  auto text = session_->driver().execute("return document.body.textContent;");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(count_of(text->get<std::string>(), "The orchestrator keeps crashing"), 1u) << text->dump();
}

TEST_F(OrchestratorConnection, AnUnmanagedOrchestratorGoneIsLostAfterThreeFailuresAndReconnectsOnlyWithItsIdentity) {
  const std::vector<std::string> relay = {"FAKE_ORCH_UPSTREAM=" + stand_in_->upstream(), "ORCHESTRATOR_UUID=" + uuid_};
  TempDir first_dir, second_dir;
  auto fake = std::make_optional<PublishedFake>(first_dir, "", relay);
  ASSERT_TRUE(eventually([&] { return log_has(found_line()); }, 30s)) << log_file_text();
  EXPECT_EQ(supervisor_state().value("status", ""), "unmanaged");

  // Gone: the page's channel fails to reconnect; the third failure raises the lost notice.
  fake.reset();
  ASSERT_NO_FATAL_FAILURE(see("Connection to orchestrator lost"));
  const auto log = log_file_text();
  EXPECT_NE(log.find("(Attempt 3)"), std::string::npos) << log;

  // Back, but announcing another id: the channel is up, the page is not connected.
  ASSERT_TRUE(stand_in_->control("POST", "identity", {{"uuid", "another-orchestrator"}}));
  fake.emplace(second_dir, "", relay);
  const std::string other = "Connected to an orchestrator that is older than the app (Expected " + uuid_ + " but found another-orchestrator).";
  ASSERT_TRUE(eventually([&] { return log_has(other); }, 30s)) << log_file_text();
  EXPECT_FALSE(ever_shown("Reconnected to the orchestrator"));
  EXPECT_TRUE(page_shows("Connection to orchestrator lost"));
  auto events = stand_in_->requests("event");
  ASSERT_TRUE(events) << events.error().message();
  for (const auto& e : *events) EXPECT_EQ(e["event"], "metadata") << "nothing but the identity question before it passed";

  // Its own id again after the next connection: reconnected, and the lost notice is gone.
  ASSERT_TRUE(stand_in_->control("POST", "identity", json::object()));
  ASSERT_TRUE(stand_in_->control("POST", "drop", {{"how", "transport"}}));
  ASSERT_NO_FATAL_FAILURE(see("Reconnected to the orchestrator"));
  EXPECT_TRUE(eventually([&] { return !page_shows("Connection to orchestrator lost"); }, 10s));
  EXPECT_TRUE(log_has(found_line(), 2));
}

TEST_F(OrchestratorConnection, AnOrchestratorEncryptingItsCachesShowsTheNoticeUntilItIsReady) {
  ASSERT_TRUE(stand_in_->control("POST", "script", {{"path", "/health"}, {"status", 503}, {"body", {{"status", "migrating"}}}}));
  TempDir fake_dir;
  PublishedFake fake(fake_dir, "", {"FAKE_ORCH_UPSTREAM=" + stand_in_->upstream(), "ORCHESTRATOR_UUID=" + uuid_});
  ASSERT_NO_FATAL_FAILURE(see("Encrypting local data"));
  EXPECT_TRUE(log_has("Orchestrator is encrypting its caches"));

  // The scripts dropped: /health answers 200 again and the next poll ends the notice.
  ASSERT_TRUE(stand_in_->control("POST", "reset"));
  ASSERT_TRUE(eventually([&] { return log_has("Orchestrator finished encrypting its caches after "); }, 20s)) << log_file_text();
  EXPECT_TRUE(eventually([&] { return !page_shows("Encrypting local data"); }, 10s));
  EXPECT_TRUE(eventually([&] { return log_has("Orchestrator ready "); }, 10s)) << log_file_text();
}

}  // namespace
}  // namespace corvanta::testing
