// Hub requests of the project page in the real window, counted from the fixture server's request
// log (run it inside a desktop session: tests/support/with-display.sh
// build/bench/bench_shell_project_tabs [runs]):
//
// The owner of a project (every tab offered: the task tab's flag on) signs in as a new user does
// through the system-browser stand-in, opens the project page and visits each tab once, in the
// tab row's order. Every hub request from the page's opening on is grouped by endpoint and page
// (method, path and query); the figure is the most requests any one of them got (goal: at most
// one), with every group listed. Between two tabs the run waits until the hub has seen
// no new request for a moment, so a tab's reads are counted under it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/ui_fixture_server.hpp"
#include "support/webdriver.hpp"
#include "tools/signed_in_window.hpp"

using namespace std::chrono;
using corvanta::bench::until;
using corvanta::testing::UiFixtureServer;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kProject = "Owned study";

struct RunFigures {
  std::size_t requests = 0;
  std::map<std::string, int> per_key;
  std::vector<std::string> tabs;
};

// The hub requests after `since` (a request log sequence number).
std::vector<json> hub_requests(const UiFixtureServer& server, long since) {
  auto all = server.control("GET", "requests?service=hub&since=" + std::to_string(since));
  return all && all->is_array() ? std::vector<json>(all->begin(), all->end()) : std::vector<json>{};
}

long last_seq(const UiFixtureServer& server) {
  auto all = server.control("GET", "requests");
  return all && all->is_array() && !all->empty() ? all->back()["seq"].get<long>() : 0;
}

// Waits until the hub has had no new request for `quiet` (bounded by `limit`).
void settle(const UiFixtureServer& server, milliseconds quiet = 800ms, milliseconds limit = 10s) {
  const auto deadline = steady_clock::now() + limit;
  long seen = last_seq(server);
  auto still_since = steady_clock::now();
  while (steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    long now = last_seq(server);
    if (now != seen) {
      seen = now;
      still_since = steady_clock::now();
    } else if (steady_clock::now() - still_since >= quiet) {
      return;
    }
  }
}

std::string key_of(const json& request) {
  std::string key = request["method"].get<std::string>() + " " + request["path"].get<std::string>();
  std::string query;
  for (const auto& [name, value] : request["query"].items()) query += (query.empty() ? "?" : "&") + name + "=" + value.get<std::string>();
  return key + query;
}

bool one_run(RunFigures& figures) {
  corvanta::testing::TempDir dir;
  auto server = UiFixtureServer::start(dir / "fixture");
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message().c_str());
    return false;
  }
  if (!(*server)->control("POST", "flags", {{"enableProjectTasks", {{"value", true}}}})) return false;
  auto session = corvanta::bench::start_signed_in(**server, dir.path());
  if (!session) return false;
  auto& driver = session->driver();
  if (!until(driver, "return !!document.querySelector('tr[data-testid=\"project-row\"]');")) {
    std::fprintf(stderr, "the sign-in did not reach the projects list\n");
    return false;
  }
  settle(**server);

  // From here on every hub request counts: open the project from its row, as a user does.
  const long from = last_seq(**server);
  (void)driver.execute(std::string("[...document.querySelectorAll('tr[data-testid=\"project-row\"] a')].find((a) => a.innerText.trim() === '") +
                       kProject + "').click(); return true;");
  if (!until(driver, "return document.querySelectorAll('[role=\"tablist\"][aria-label=\"Project sections\"] [role=\"tab\"]').length > 1;")) {
    std::fprintf(stderr, "the project page showed no tabs\n");
    return false;
  }
  settle(**server);
  auto ids = driver.execute(
      "return [...document.querySelectorAll('[role=\"tablist\"][aria-label=\"Project sections\"] [role=\"tab\"]')]"
      ".map((t) => t.getAttribute('data-testid').replace('project-tab-', ''));");
  if (!ids || !ids->is_array()) return false;
  for (const auto& id : *ids) {
    const std::string tab = id.get<std::string>();
    figures.tabs.push_back(tab);
    (void)driver.execute("document.querySelector('[data-testid=\"project-tab-" + tab + "\"]').click(); return true;");
    if (!until(driver, "return new URLSearchParams(location.search).get('selectedTab') === '" + tab + "';", 200)) {
      std::fprintf(stderr, "the tab %s never opened\n", tab.c_str());
      return false;
    }
    settle(**server);
  }
  for (const auto& request : hub_requests(**server, from)) {
    ++figures.requests;
    ++figures.per_key[key_of(request)];
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  if (!corvanta::bench::display_open()) return 2;
  int worst = 0;
  for (int i = 0; i < runs; ++i) {
    RunFigures figures;
    if (!one_run(figures)) return 1;
    int most = 0;
    for (const auto& [key, count] : figures.per_key) most = std::max(most, count);
    worst = std::max(worst, most);
    std::string tabs;
    for (const auto& tab : figures.tabs) tabs += (tabs.empty() ? "" : ", ") + tab;
    std::printf("run %d: tabs %s; %zu hub requests over %zu endpoints and pages; most for one: %d\n", i + 1, tabs.c_str(),
                figures.requests, figures.per_key.size(), most);
    for (const auto& [key, count] : figures.per_key) std::printf("  %dx %s\n", count, key.c_str());
  }
  std::printf("hub requests per endpoint and page, the most over %d runs: %d (goal: at most 1)\n", runs, worst);
  return 0;
}
