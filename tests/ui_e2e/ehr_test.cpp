// The EHR connection end to end in the real window: a SMART on FHIR standalone login against the
// fixture server's fake EHR, through the system-browser stand-in and the smart-standalone deep
// link, driven from the end-to-end page of the connection's operations; the orchestrator
// stand-in asks for the token over its channel and the local pod's configuration takes the
// login's EHR settings.
#include <gtest/gtest.h>

#include "ehr_window.hpp"

namespace corvanta::testing {
namespace {

TEST_F(EhrInRealWindow, AStandaloneLoginStoresTheTokenSealedSchedulesItsRefreshAndAnswersTheOrchestratorAlsoAfterARelaunch) {
  ASSERT_TRUE(server_->control("POST", "flags", {{"ehrAuthenticationConfig", {{"value", standalone_config()}}}}));
  sign_in();
  if (HasFatalFailure()) return;
  connect_orchestrator(1);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ask_for_ehr_token().value("answer", json()), json::array({{{"error", "No EHR token available"}, {"errorType", "ehr_error"}}}));
  open_test_page();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for_text("Not connected"));

  ASSERT_TRUE(click("//button[normalize-space()='Log in with Fixture EHR']"));
  auto connected = page_eventually(session_->driver(), "return document.body.innerText.includes('Expires at:');", 40s);
  ASSERT_TRUE(connected) << connected.error().message() << "\nbrowser: " << read_all(record_);

  // The login went to the system browser with PKCE and the hub's EHR page as the return, and the
  // code came back by the smart-standalone link and was exchanged with its verifier.
  const auto& o = server_->https_origin();
  auto authorize = requests_where("ehr", [](const json& r) { return r["path"] == "/ehr/generic/authorize"; });
  ASSERT_EQ(authorize.size(), 1u);
  EXPECT_EQ(authorize[0]["query"]["redirect_uri"], o + "/hub/logged-in-ehr");
  EXPECT_EQ(authorize[0]["query"]["code_challenge_method"], "S256");
  const auto state = authorize[0]["query"]["state"].get<std::string>();
  auto exchanges = requests_where("ehr", [](const json& r) { return r["path"] == "/ehr/generic/token"; });
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_NE(exchanges[0]["body"].get<std::string>().find("code_verifier="), std::string::npos);
  // The token request went without the product's user agent.
  EXPECT_EQ(exchanges[0]["headers"].value("user-agent", "").find("Corvanta Desktop App"), std::string::npos);
  auto ehr = server_->control("GET", "ehr");
  ASSERT_TRUE(ehr) << ehr.error().message();
  ASSERT_EQ((*ehr)["issued"].size(), 1u) << ehr->dump();
  const auto access = (*ehr)["issued"][0]["access_token"].get<std::string>();
  const auto refresh = (*ehr)["issued"][0]["refresh_token"].get<std::string>();
  EXPECT_NE(read_all(record_).find("\"launched\":\"corvanta-app://smart-standalone?code="), std::string::npos);

  // The token is kept encrypted in the secret smart-standalone (the page shows it held first).
  EXPECT_TRUE(eventually([] { return log_file_text().find("EHR token refresh scheduled for") != std::string::npos; }));
  auto files = secret_files();
  ASSERT_TRUE(files.contains("smart-standalone")) << "no secret file";
  const auto& sealed = files["smart-standalone"];
  EXPECT_NE(sealed.find("\"encrypted\""), std::string::npos) << sealed;
  EXPECT_EQ(sealed.find(access), std::string::npos);
  EXPECT_EQ(sealed.find(refresh), std::string::npos);

  // Its refresh was scheduled; neither the token nor the login's state reached the log.
  auto log = log_file_text();
  EXPECT_NE(log.find("EHR token refresh scheduled for"), std::string::npos) << log;
  EXPECT_NE(log.find("Opening browser on login page: " + o + "/ehr/generic/authorize\n"), std::string::npos);
  for (const auto& secret : {access, refresh, state}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;

  // The local pod's configuration took the login's EHR settings.
  json pod_file;
  EXPECT_TRUE(eventually([&] {
    const fs::path home = process_env::get("HOME").value_or("");
    for (const auto& entry : fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied)) {
      if (entry.is_regular_file() && entry.path().parent_path().filename() == "pod-config" && entry.path().extension() == ".json")
        pod_file = json::parse(read_all(entry.path()), nullptr, false);
    }
    return pod_file.is_object() && pod_file.contains("podConfig") && pod_file["podConfig"].contains("ehr_config");
  })) << pod_file.dump();
  if (pod_file.is_object() && pod_file.contains("podConfig")) {
    EXPECT_EQ(pod_file["podConfig"].value("ehr_config", json()), json({{"base_url", o + "/fhir"}, {"provider", "generic r4"}}));
  }

  // The orchestrator, proven this application's, gets the token the EHR issued.
  auto answer = ask_for_ehr_token();
  ASSERT_TRUE(answer.contains("answer")) << answer.dump();
  EXPECT_EQ(answer["answer"][0]["token"], access) << answer.dump();
  EXPECT_TRUE(answer["answer"][0].contains("expiry")) << answer.dump();

  // After a relaunch the stored token is read back and scheduled again, without a new login, and
  // the orchestrator gets it again.
  session_.reset();
  launch();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(eventually([] { return count(log_file_text(), "EHR token refresh scheduled for") >= 2; }));
  open_test_page();
  if (HasFatalFailure()) return;
  auto again = page_eventually(session_->driver(), "return document.body.innerText.includes('Expires at:');", 20s);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_GE(count(log_file_text(), "EHR token found, parsing EHR token"), 1u);
  connect_orchestrator(2);
  if (HasFatalFailure()) return;
  answer = ask_for_ehr_token();
  ASSERT_TRUE(answer.contains("answer")) << answer.dump();
  EXPECT_EQ(answer["answer"][0]["token"], access) << answer.dump();
  EXPECT_EQ((*server_->control("GET", "ehr"))["issued"].size(), 1u);
  EXPECT_EQ(log_file_text().find(access), std::string::npos);
}

}  // namespace
}  // namespace corvanta::testing
