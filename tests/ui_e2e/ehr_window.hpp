// The real window with the EHR standalone connection of the fixture server's fake EHR: the
// end-to-end page of the connection's operations, its flag's configuration, and the secret files
// the connection keeps.
#pragma once

#include <map>

#include "real_window.hpp"
#include "support/orchestrator_stand_in.hpp"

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

// Waits (bounded) until `done` holds.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

inline std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class EhrInRealWindow : public RealWindow {
 protected:
  // The program starts unmanaged: the supervisor runs the packaged fake orchestrator, relaying
  // to the stand-in, once asked. Waits until the page has accepted its identity `times` times in all.
  void connect_orchestrator(std::size_t times) {
    if (!stand_in_) {
      auto started = OrchestratorStandIn::start(scratch_ / "stand-in");
      ASSERT_TRUE(started) << started.error().message();
      stand_in_ = std::move(*started);
    }
    json settings = json::object();
    for (const auto& [k, v] : stand_in_->fake_orchestrator_environment()) settings[k] = v;
    auto saved = session_->invoke("update_config_and_relaunch_orchestrator", {{"orchestratorConfig", settings}});
    ASSERT_TRUE(saved && saved->contains("ok")) << (saved ? saved->dump() : saved.error().message());
    ASSERT_TRUE(eventually([&] { return count(log_file_text(), "started by this run of the app") >= times; }, 60s))
        << log_file_text();
  }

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

  std::unique_ptr<OrchestratorStandIn> stand_in_;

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
