// Helpers the real-window cases share: waiting on the page, and the program's log file.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/process_env.hpp"
#include "support/ui_fixture_server.hpp"
#include "support/webdriver.hpp"

namespace corvanta::testing {

inline std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Polls a page script until it answers something other than null, false or an empty list.
inline Result<nlohmann::json> page_eventually(WebDriver& driver, const std::string& script,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  nlohmann::json last;
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = driver.execute(script);
    if (value && !value->is_null() && *value != nlohmann::json(false) && !(value->is_array() && value->empty()))
      return *value;
    if (value) last = *value;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return failf("the page kept answering {}", last.dump());
}

// The program's log file in the session's HOME.
inline std::string log_file_text() {
  namespace fs = std::filesystem;
  const fs::path home = process_env::get("HOME").value_or("");
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied))
    if (entry.is_regular_file() && entry.path().extension() == ".log" && entry.path().filename().string().starts_with("Corvanta"))
      text += read_all(entry.path());
  return text;
}

// The program in its window with the fixture server's addresses, unmanaged: the orchestrator is
// the stand-in packaged in the build's resources, started only when asked for.
inline Result<std::unique_ptr<ProgramSession>> start_unmanaged_window(const UiFixtureServer& server) {
  auto environment = server.program_environment();
  environment["USE_DOWNLOADED_BINARY"] = "disabled";
  environment["CORVANTA_RESOURCES_DIR"] = (std::filesystem::path(CORVANTA_BINARY_DIR) / "resources").string();
  auto session = CORVANTA_TRY(ProgramSession::start({.environment = environment}));
  CORVANTA_TRY_VOID(session->wait_for_title("Corvanta"));
  return session;
}

}  // namespace corvanta::testing
