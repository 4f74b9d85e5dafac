// The real window with the EHR standalone connection of the fixture server's fake EHR: the
// end-to-end page of the connection's operations, its flag's configuration, and the secret files
// the connection keeps.
#pragma once

#include <map>

#include "real_window.hpp"

namespace corvanta::testing {

// The secret files of the interface's store in the session's HOME, by name.
inline std::map<std::string, std::string> secret_files() {
  std::map<std::string, std::string> files;
  const fs::path home = process_env::get("HOME").value_or("");
  for (const auto& entry : fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied))
    if (entry.is_regular_file() && entry.path().filename().string().starts_with("smart-"))
      files[entry.path().filename().string()] = read_all(entry.path());
  return files;
}

class EhrInRealWindow : public RealWindow {
 protected:
  // The page's acknowledgement of the orchestrator's `ehrToken` request.
  json ask_for_ehr_token() {
    auto before = stand_in_->control("GET", "acks");
    const auto seen = before ? before->size() : 0;
    auto sent = stand_in_->control("POST", "emit", {{"event", "ehrToken"}, {"ack", true}});
    if (!sent) return {{"error", sent.error().message()}};
    json acks;
    eventually([&] {
      auto all = stand_in_->control("GET", "acks");
      return all && all->size() > seen && (acks = *all, true);
    });
    return acks.empty() ? json() : acks.back();
  }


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

}  // namespace corvanta::testing
