// The start-up page in the real window: the program starts unmanaged, the page waits on `/`
// until an orchestrator (the fake on the product port, relaying to the orchestrator stand-in)
// proves its identity, and the platform's health checks (the fixture server) decide between the
// progress and the error screen.
#include "support/orchestrator_stand_in.hpp"
#include "real_window.hpp"

namespace corvanta::testing {
namespace {

class StartPage : public RealWindow {
 protected:
  void SetUp() override {
    RealWindow::SetUp();
    if (HasFatalFailure()) return;
    auto stand_in = OrchestratorStandIn::start(scratch_ / "stand-in");
    ASSERT_TRUE(stand_in) << stand_in.error().message();
    stand_in_ = std::move(*stand_in);
  }

  Status wait_for_path(const std::string& path, std::chrono::milliseconds timeout = 60s) {
    if (page_eventually(session_->driver(), "return location.pathname === " + json(path).dump() + ";", timeout)) return {};
    auto body = session_->driver().execute("return location.pathname + ' | ' + document.body.innerText");
    return failf("the page never reached {}; it shows: {}\nthe log:\n{}", path, body ? body->dump() : body.error().message(),
                 log_file_text());
  }
  bool signed_in_frame() {
    return bool(page_eventually(session_->driver(), "return !!document.querySelector('nav[aria-label=\"Main\"]');", 40s));
  }
  // The supervisor starts the packaged fake, which relays to the stand-in.
  Status start_orchestrator() {
    json settings = json::object();
    for (const auto& [k, v] : stand_in_->fake_orchestrator_environment()) settings[k] = v;
    auto saved = session_->invoke("update_config_and_relaunch_orchestrator", {{"orchestratorConfig", settings}});
    if (!saved || !saved->contains("ok"))
      return failf("the relaunch was refused: {}", saved ? saved->dump() : saved.error().message());
    return {};
  }
  bool log_eventually(const std::string& line, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (log_file_text().find(line) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }
  std::vector<fs::path> autostart_entries() {
    std::vector<fs::path> out;
    const fs::path home = process_env::get("HOME").value_or("");
    const fs::path config = process_env::get("XDG_CONFIG_HOME").value_or((home / ".config").string());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(config / "autostart", ec))
      if (entry.path().extension() == ".desktop") out.push_back(entry.path());
    return out;
  }

  std::unique_ptr<OrchestratorStandIn> stand_in_;
};

TEST_F(StartPage, AFirstStartConnectsThenMovesOnToTheProjectsAndTurnsOnLaunchAtLogin) {
  // No orchestrator yet: the page waits on `/` with the indeterminate bar.
  ASSERT_TRUE(wait_for_text("Connecting to Corvanta"));
  std::this_thread::sleep_for(1s);
  auto still = session_->driver().execute("return location.pathname;");
  ASSERT_TRUE(still) << still.error().message();
  EXPECT_EQ(*still, "/");
  EXPECT_EQ(log_file_text().find("Pushing away from splash"), std::string::npos);
  EXPECT_TRUE(autostart_entries().empty());

  ASSERT_TRUE(start_orchestrator());
  ASSERT_TRUE(wait_for_path("/projects"));
  // Signed out, the projects page is behind the sign-in screen.
  auto sign_in_screen = wait_for_text("Login via Corvanta");
  EXPECT_TRUE(sign_in_screen) << sign_in_screen.error().message();

  const auto log = log_file_text();
  const auto found = log.find("Found orchestrator (");
  const auto pushed = log.find("Pushing away from splash");
  ASSERT_NE(found, std::string::npos) << log;
  ASSERT_NE(pushed, std::string::npos) << log;
  EXPECT_LT(found, pushed) << "the hand-over waits for the orchestrator's identity";
  EXPECT_NE(log.find("Auto-launch enabled."), std::string::npos) << log;
  EXPECT_EQ(autostart_entries().size(), 1u);
}

TEST_F(StartPage, HubTroubleShowsTheErrorScreenASignedInUserSendsALogReportAndTheRecoveredHubLetsThePageOn) {
  // Signed in first (through the projects page: no orchestrator has connected yet).
  sign_in();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(start_orchestrator());
  ASSERT_TRUE(log_eventually("Found orchestrator (")) << log_file_text();

  // The hub answers 503; the next start of the page shows the error screen.
  ASSERT_TRUE(server_->control("POST", "health", {{"service", "hub"}, {"status", 503}}));
  auto opened = session_->driver().navigate("corvanta://localhost/");
  ASSERT_TRUE(opened) << opened.error().message();
  const std::string trouble = "We seem to be having some trouble at Corvanta, please try again later.";
  ASSERT_TRUE(wait_for_text("Connection error"));
  ASSERT_TRUE(wait_for_text(trouble));
  EXPECT_NE(log_file_text().find(trouble), std::string::npos);

  // The report: the hub's upload target, then the program's upload of its log to the storage.
  ASSERT_TRUE(click("//button[normalize-space()='Send log report']"));
  ASSERT_TRUE(wait_for_text("Log report sent successfully"));
  auto uploads = server_->control("GET", "uploads");
  ASSERT_TRUE(uploads) << uploads.error().message();
  ASSERT_EQ(uploads->size(), 1u) << uploads->dump();
  const auto& upload = (*uploads)[0];
  EXPECT_EQ(upload["path"], "/storage/log-reports");
  EXPECT_EQ(upload["fields"]["policy"], "fixture-policy");
  ASSERT_EQ(upload["files"].size(), 1u);
  EXPECT_EQ(upload["files"][0]["name"], "file");
  EXPECT_EQ(upload["files"][0]["contentType"], "text/plain");
  // What arrived is the program's log: its lines, with the page's own among them.
  const auto text = upload["files"][0]["text"].get<std::string>();
  EXPECT_NE(text.find("][INFO]["), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("[webview]"), std::string::npos) << text.substr(0, 400);
  auto asked = server_->requests("hub");
  ASSERT_TRUE(asked) << asked.error().message();
  json target_request;
  for (const auto& r : *asked)
    if (r["path"] == "/hub/api/logs") target_request = json::parse(r["body"].get<std::string>());
  ASSERT_TRUE(target_request.is_object());
  EXPECT_EQ(target_request["errorMessage"], trouble);
  EXPECT_FALSE(target_request["installationUuid"].get<std::string>().empty());
  EXPECT_GT(target_request["logSize"].get<double>(), 0);

  // The hub recovers: the page asks again by itself and moves on.
  ASSERT_TRUE(server_->control("POST", "health", {{"service", "hub"}}));
  // The failing check is asked again after 5 s, doubling up to a minute.
  ASSERT_TRUE(wait_for_path("/projects", 90s));
  EXPECT_TRUE(signed_in_frame());
}

}  // namespace
}  // namespace corvanta::testing
