// The EHR connection end to end in the real window: a SMART on FHIR standalone login against the
// fixture server's fake EHR, through the system-browser stand-in and the smart-standalone deep
// link, driven from the end-to-end page of the connection's operations.
#include <gtest/gtest.h>

#include "real_window.hpp"

namespace corvanta::testing {
namespace {

// The secret files of the interface's store in the session's HOME, by name.
std::map<std::string, std::string> secret_files() {
  std::map<std::string, std::string> files;
  const fs::path home = process_env::get("HOME").value_or("");
  for (const auto& entry : fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied))
    if (entry.is_regular_file() && entry.path().filename().string().starts_with("smart-"))
      files[entry.path().filename().string()] = read_all(entry.path());
  return files;
}

// Waits (bounded) until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class EhrInRealWindow : public RealWindow {
 protected:
  void open_test_page() {
    // A route change inside the page (a reload would run the page application anew).
    ASSERT_TRUE(session_->driver().execute(
        "history.pushState({}, '', '/e2e/ehr'); window.dispatchEvent(new PopStateEvent('popstate')); return true;"));
    auto shown = wait_for_text("Log in with Fixture EHR");
    ASSERT_TRUE(shown) << shown.error().message();
  }

  json standalone_config() const {
    const auto& o = server_->https_origin();
    return {{"provider", "generic r4"},
            {"name", "Fixture EHR"},
            {"clientId", "ehr-client"},
            {"authorizationUrl", o + "/ehr/generic/authorize"},
            {"tokenUrl", o + "/ehr/generic/token"},
            {"audience", o + "/fhir"},
            {"smartScopes", "launch/patient patient/*.read offline_access"}};
  }
};

TEST_F(EhrInRealWindow, AStandaloneLoginStoresTheTokenEncryptedSchedulesItsRefreshAndOutlivesARelaunch) {
  ASSERT_TRUE(server_->control("POST", "flags", {{"ehrAuthenticationConfig", {{"value", standalone_config()}}}}));
  sign_in();
  if (HasFatalFailure()) return;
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

  // After a relaunch the stored token is read back and scheduled again, without a new login.
  session_.reset();
  launch();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(eventually([] { return count(log_file_text(), "EHR token refresh scheduled for") >= 2; }));
  open_test_page();
  if (HasFatalFailure()) return;
  auto again = page_eventually(session_->driver(), "return document.body.innerText.includes('Expires at:');", 20s);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_GE(count(log_file_text(), "EHR token found, parsing EHR token"), 1u);
  EXPECT_EQ((*server_->control("GET", "ehr"))["issued"].size(), 1u);
}

}  // namespace
}  // namespace corvanta::testing
