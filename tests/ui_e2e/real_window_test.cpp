// End to end in the real window, as a new user meets it: the program under Xvfb driven through
// WebKitWebDriver, its outside services the fixture server (HTTPS from a CA made for the run,
// handed over as the extra CA bundle), and a system-browser stand-in as the default handler for
// web links that answers the sign-in page by deep link.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/process_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_fixture_server.hpp"
#include "support/webdriver.hpp"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string read_all(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Makes the stand-in the user's default for http and https links; answers its record file (one
// JSON line per step: the URL opened, the walk's outcome, the link launched).
fs::path install_system_browser(const UiFixtureServer& server, const fs::path& record) {
  const fs::path data = process_env::get("XDG_DATA_HOME").value_or("");
  const fs::path config = process_env::get("XDG_CONFIG_HOME").value_or("");
  if (data.empty() || config.empty()) throw std::runtime_error("the launcher sets no XDG folders");
  const fs::path script = fs::path(CORVANTA_SOURCE_DIR) / "tests/ui_e2e/system-browser.mjs";
  fs::create_directories(data / "applications");
  std::ofstream(data / "applications/system-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=System browser stand-in\nExec=node " << script.string() << " "
      << server.http_origin() << " " << built_program() << " " << record.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
  fs::create_directories(config);
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=system-browser.desktop\n"
                                             "x-scheme-handler/http=system-browser.desktop\n";
  return record;
}

// Polls a page script until it answers something other than null, false or an empty list.
Result<json> page_eventually(WebDriver& driver, const std::string& script, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  json last;
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = driver.execute(script);
    if (value && !value->is_null() && *value != json(false) && !(value->is_array() && value->empty())) return *value;
    if (value) last = *value;
    std::this_thread::sleep_for(50ms);
  }
  return failf("the page kept answering {}", last.dump());
}

// The program's log file in the session's HOME.
std::string log_file_text() {
  const fs::path home = process_env::get("HOME").value_or("");
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied))
    if (entry.is_regular_file() && entry.path().extension() == ".log" && entry.path().filename().string().starts_with("Corvanta"))
      text += read_all(entry.path());
  return text;
}

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = UiFixtureServer::start(scratch_ / "fixture");
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    record_ = install_system_browser(*server_, scratch_ / "browser.jsonl");
    auto started = ProgramSession::start({.environment = server_->program_environment()});
    ASSERT_TRUE(started) << started.error().message;
    session_ = std::move(*started);
    ASSERT_TRUE(session_->wait_for_title("Corvanta"));
  }

  // A request of the page through the HTTP plugin, as the interface's fetch makes it; answers
  // {"status": n} or {"error": text}.
  json page_fetch(const std::string& url) {
    auto rid = session_->invoke("plugin:http|fetch", {{"url", url}, {"method", "GET"}, {"headers", json::array()}});
    if (!rid || !rid->contains("ok")) return {{"error", rid ? rid->dump() : rid.error().message}};
    auto head = session_->invoke("plugin:http|fetch_send", {{"rid", (*rid)["ok"]}});
    if (!head || !head->contains("ok")) return {{"error", head ? head->dump() : head.error().message}};
    return {{"status", (*head)["ok"]["status"]}};
  }

  TempDir scratch_;
  std::unique_ptr<UiFixtureServer> server_;
  fs::path record_;
  std::unique_ptr<ProgramSession> session_;
};

TEST_F(RealWindow, OpensOnTheStartPageWithTheReplacedAddressesAndReachesThemOverTheExtraCa) {
  auto url = session_->driver().url();
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_EQ(*url, "corvanta://localhost/");
  // The start page is the interface's own (its root holds rendered content).
  auto rendered = page_eventually(session_->driver(), "return document.getElementById('root')?.childElementCount > 0;");
  ASSERT_TRUE(rendered) << rendered.error().message;

  // The settings document from the own origin carries the fixture's addresses.
  auto settings = session_->driver().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    fetch('/web-settings.json', { cache: 'no-store' }).then((r) => r.json()).then(done, (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(settings) << settings.error().message;
  const auto& o = server_->https_origin();
  EXPECT_EQ((*settings)["hubUrl"], o + "/hub");
  EXPECT_EQ((*settings)["amUrl"], o + "/am");
  EXPECT_EQ((*settings)["identity"]["issuer"], o + "/idp");
  EXPECT_EQ((*settings)["identity"]["clientId"], UiFixtureServer::client_id);
  EXPECT_EQ((*settings)["releaseListUrl"], o + "/releases.json");
  EXPECT_EQ((*settings)["developmentBuild"], true);

  // The HTTP plugin reaches the replaced addresses over HTTPS, trusting the run's CA ...
  EXPECT_EQ(page_fetch(o + "/hub/api/health"), json({{"status", 200}}));
  EXPECT_EQ(page_fetch(o + "/releases.json"), json({{"status", 200}}));
  auto hub = server_->requests("hub");
  ASSERT_TRUE(hub) << hub.error().message;
  bool health_seen = false;
  for (const auto& r : *hub)
    if (r["path"] == "/hub/api/health") {
      health_seen = true;
      EXPECT_EQ(r["scheme"], "https");
      EXPECT_EQ(r["headers"].value("origin", "absent"), "");
    }
  EXPECT_TRUE(health_seen) << hub->dump();
  // ... and nothing else was added to the fetch scope (HTTPS is in it anyway; plain HTTP to
  // the fixture's other port is not).
  auto outside = page_fetch(server_->http_origin() + "/hub/api/health");
  EXPECT_TRUE(outside.contains("error")) << outside.dump();
  EXPECT_NE(outside.dump().find("not allowed"), std::string::npos) << outside.dump();

  // Each replacement was logged at warn.
  auto log = log_file_text();
  EXPECT_NE(log.find("CORVANTA_HUB_URL replaces the setting hubUrl with " + o + "/hub"), std::string::npos) << log;
  EXPECT_NE(log.find("CORVANTA_EXTRA_CA_FILE adds the certificates"), std::string::npos);
}

TEST_F(RealWindow, TheSignInPageOpensInTheSystemBrowserAndReturnsByDeepLink) {
  ASSERT_TRUE(session_->record_events("deep-link://new-url"));
  // The sign-in page as the interface opens it: the identity provider's authorization URL,
  // coming back through the hub's forwarding page.
  const auto& o = server_->https_origin();
  const std::string authorize = o + "/idp/authorize?response_type=code&client_id=" + UiFixtureServer::client_id +
                                "&redirect_uri=" + o + "/hub/deeplink%3Fpath%3D/logged-in" +
                                "&scope=openid%20profile%20email%20offline_access&state=e2e-state&prompt=login" +
                                "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256";
  auto opened = session_->invoke("plugin:opener|open_url", {{"url", authorize}});
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_TRUE(opened->contains("ok")) << opened->dump();

  std::vector<json> links;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (links.empty() && std::chrono::steady_clock::now() < deadline) {
    auto got = session_->recorded_events("deep-link://new-url");
    ASSERT_TRUE(got) << got.error().message;
    links = *got;
    if (links.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(links.size(), 1u) << read_all(record_);
  const auto link = links[0][0].get<std::string>();
  EXPECT_TRUE(link.starts_with("corvanta-app://logged-in?code=")) << link;
  EXPECT_NE(link.find("&state=e2e-state"), std::string::npos) << link;

  // The identity provider saw the authorization request; the code is the one it issued.
  auto idp = server_->requests("idp");
  ASSERT_TRUE(idp) << idp.error().message;
  ASSERT_FALSE(idp->empty());
  EXPECT_EQ((*idp)[0]["path"], "/idp/authorize");
  EXPECT_EQ((*idp)[0]["query"]["prompt"], "login");

  // The log names the link without its query: neither the code nor the state reach it.
  auto log = log_file_text();
  EXPECT_NE(log.find("deep link on a second launch: corvanta-app://logged-in"), std::string::npos) << log;
  const auto code = link.substr(link.find("code=") + 5, link.find('&') - link.find("code=") - 5);
  EXPECT_EQ(log.find(code), std::string::npos);
  EXPECT_EQ(log.find("e2e-state"), std::string::npos);
}

}  // namespace
}  // namespace corvanta::testing
