// The real program in its window with a user signed in as a new user signs in: through the
// sign-in screen's button and the system-browser stand-in, against the fixture server. For the
// benchmarks that measure a signed-in page.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/process_env.hpp"
#include "support/ui_fixture_server.hpp"
#include "support/webdriver.hpp"

namespace corvanta::bench {

// Whether a display is open for the window; false after a message on stderr.
inline bool display_open() {
  if (process_env::get("DISPLAY")) return true;
  std::fprintf(stderr, "no display: run inside tests/support/with-display.sh\n");
  return false;
}

// Polls a page script until it answers true (`tries` times, 50 ms apart).
inline bool until(testing::WebDriver& driver, const std::string& script, int tries = 600) {
  for (int i = 0; i < tries; ++i) {
    if (auto v = driver.execute(script); v && *v == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Starts the program (unmanaged, no orchestrator) and signs in; null after a message on stderr.
inline std::unique_ptr<testing::ProgramSession> start_signed_in(testing::UiFixtureServer& server, const std::filesystem::path& dir) {
  testing::install_system_browser(server, dir / "browser.jsonl");
  auto environment = server.program_environment();
  environment["USE_DOWNLOADED_BINARY"] = "disabled";
  environment["CORVANTA_RESOURCES_DIR"] = (std::filesystem::path(CORVANTA_BINARY_DIR) / "resources").string();
  auto session = testing::ProgramSession::start({.environment = environment});
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message().c_str());
    return nullptr;
  }
  auto& driver = (*session)->driver();
  // No orchestrator runs: the projects page (the sign-in screen while signed out) is opened here.
  if (auto opened = driver.navigate("corvanta://localhost/projects"); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().message().c_str());
    return nullptr;
  }
  if (!until(driver, "return [...document.querySelectorAll('button')].some((b) => b.innerText.trim() === 'Login via Corvanta');")) {
    std::fprintf(stderr, "no sign-in screen\n");
    return nullptr;
  }
  (void)driver.execute("[...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Login via Corvanta').click(); return true;");
  if (!until(driver, "return !!document.querySelector('nav[aria-label=\"Main\"]');")) {
    std::fprintf(stderr, "the sign-in did not finish\n");
    return nullptr;
  }
  return std::move(*session);
}

}  // namespace corvanta::bench
