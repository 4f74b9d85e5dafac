// End to end in the real window, as a new user meets it: the program under Xvfb driven through
// WebKitWebDriver, its outside services the fixture server (HTTPS from a CA made for the run,
// handed over as the extra CA bundle), and a system-browser stand-in as the default handler for
// web links that answers the sign-in page by deep link.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "real_window.hpp"

namespace corvanta::testing {
namespace {

TEST_F(RealWindow, OpensOnTheStartPageWithTheReplacedAddressesAndReachesThemOverTheExtraCa) {
  auto url = session_->driver().url();
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url, "corvanta://localhost/");
  // The start page is the interface's own (its root holds rendered content).
  auto rendered = page_eventually(session_->driver(), "return document.getElementById('root')?.childElementCount > 0;");
  ASSERT_TRUE(rendered) << rendered.error().message();

  // The settings document from the own origin carries the fixture's addresses.
  auto settings = session_->driver().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    fetch('/web-settings.json', { cache: 'no-store' }).then((r) => r.json()).then(done, (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(settings) << settings.error().message();
  const auto& o = server_->https_origin();
  EXPECT_EQ((*settings)["hubUrl"], o + "/hub");
  EXPECT_EQ((*settings)["amUrl"], o + "/am");
  EXPECT_EQ((*settings)["identity"]["issuer"], o + "/idp");
  EXPECT_EQ((*settings)["identity"]["clientId"], UiFixtureServer::client_id);
  EXPECT_EQ((*settings)["releaseListUrl"], o + "/releases.json");
  // A build with replaceable addresses still signs in as a release does (system browser, deep link).
  EXPECT_EQ((*settings)["developmentBuild"], false);

  // The HTTP plugin reaches the replaced addresses over HTTPS, trusting the run's CA ...
  EXPECT_EQ(page_fetch(o + "/hub/api/health"), json({{"status", 200}}));
  EXPECT_EQ(page_fetch(o + "/releases.json"), json({{"status", 200}}));
  auto hub = server_->requests("hub");
  ASSERT_TRUE(hub) << hub.error().message();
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

TEST_F(RealWindow, ANewUserSignsInTheTokenRefreshesBeforeExpiryAndSignOutLeavesNothing) {
  // Access tokens that expire 123 s after they are issued: the refresh is due after 3 s.
  ASSERT_TRUE(server_->control("POST", "identity", {{"accessTokenSeconds", 123}}));
  sign_in();
  if (HasFatalFailure()) return;

  // The sign-in page went to the system browser with the hub's forwarding page as the return,
  // and the code came back by deep link and was exchanged with its PKCE verifier.
  const auto& o = server_->https_origin();
  auto authorize = requests_where("idp", [](const json& r) { return r["path"] == "/idp/authorize"; });
  ASSERT_EQ(authorize.size(), 1u);
  EXPECT_EQ(authorize[0]["query"]["redirect_uri"], o + "/hub/deeplink?path=/logged-in");
  EXPECT_EQ(authorize[0]["query"]["prompt"], "login");
  EXPECT_EQ(authorize[0]["query"]["code_challenge_method"], "S256");
  auto exchanges = token_requests("authorization_code");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_NE(exchanges[0]["body"].get<std::string>().find("code_verifier="), std::string::npos);
  const auto browser = read_all(record_);
  const auto launched = browser.find("\"launched\":\"corvanta-app://logged-in?code=");
  ASSERT_NE(launched, std::string::npos) << browser;
  // The log names the deep link without its query: neither the code nor the state reach it.
  const auto link = json::parse(browser.substr(browser.rfind('\n', launched) + 1,
                                               browser.find('\n', launched) - browser.rfind('\n', launched) - 1))["launched"]
                        .get<std::string>();
  auto log = log_file_text();
  EXPECT_NE(log.find("deep link on a second launch: corvanta-app://logged-in"), std::string::npos);
  const auto query = link.substr(link.find('?') + 1);
  for (const auto& part : {query.substr(5, query.find('&') - 5), query.substr(query.find("state=") + 6)}) {
    ASSERT_GE(part.size(), 8u) << link;
    EXPECT_EQ(log.find(part), std::string::npos) << part;
  }

  // The refresh comes before the first token expires, and later hub requests carry the new token.
  auto refreshes = wait_for_requests("idp", [](const json& r) {
    return r["path"] == "/idp/oauth/token" && r["body"].get<std::string>().find("grant_type=refresh_token") != std::string::npos;
  });
  ASSERT_FALSE(refreshes.empty()) << "no refresh within 30 s";
  auto tokens = server_->control("GET", "tokens");
  ASSERT_TRUE(tokens) << tokens.error().message();
  ASSERT_GE((*tokens)["issued"].size(), 2u);
  const auto first = (*tokens)["issued"][0];
  const auto refreshed = (*tokens)["issued"][1];
  EXPECT_EQ(refreshed["grant"], "refresh_token");
  // Navigating asks the hub again (the sidebar's model count), with the refreshed token.
  ASSERT_TRUE(click("//nav[@aria-label='Main']//a[normalize-space()='Datasets']"));
  auto with_new = wait_for_requests("hub", [&](const json& r) {
    return r["headers"].value("authorization", "") == "Bearer " + refreshed["access_token"].get<std::string>();
  });
  EXPECT_FALSE(with_new.empty()) << "no hub request carried the refreshed token";

  // The sidebar reaches the five pages.
  for (const auto& [item, path] : std::vector<std::pair<std::string, std::string>>{
           {"Projects", "/projects"}, {"Datasets", "/datasets"}, {"Tasks", "/tasks"}, {"Models", "/models"}, {"Settings", "/settings"}}) {
    SCOPED_TRACE(item);
    ASSERT_TRUE(click("//nav[@aria-label='Main']//a[normalize-space()='" + item + "']"));
    auto at = page_eventually(session_->driver(),
                              "return location.pathname === " + json(path).dump() +
                                  " && [...document.querySelectorAll('h1,h2')].some((h) => h.innerText.trim() === " +
                                  json(item).dump() + ");");
    EXPECT_TRUE(at) << at.error().message();
  }

  // Sign-out: nothing of the tokens is left in the web view's storage or in any file of the
  // user's folders.
  ASSERT_TRUE(click("//nav[@aria-label='Main']//*[normalize-space()='Sign out']"));
  // Sign-out ends at "/" without the signed-in frame.
  auto signed_out = page_eventually(
      session_->driver(), "return location.pathname === '/' && !document.querySelector('nav[aria-label=\"Main\"]');");
  ASSERT_TRUE(signed_out) << signed_out.error().message();
  auto storage = session_->driver().execute(
      "const all = {}; for (const s of [localStorage, sessionStorage]) for (let i = 0; i < s.length; i++) "
      "all[s.key(i)] = s.getItem(s.key(i)); return all;");
  ASSERT_TRUE(storage) << storage.error().message();
  std::vector<std::string> secrets;
  for (const auto& issued : (*tokens)["issued"])
    for (const char* field : {"access_token", "refresh_token", "id_token"})
      if (issued.contains(field)) secrets.push_back(issued[field].get<std::string>());
  for (const auto& [key, value] : storage->items()) {
    EXPECT_EQ(key.find("@@corvanta-identity@@"), std::string::npos) << key;
    for (const auto& secret : secrets) EXPECT_EQ(value.dump().find(secret), std::string::npos) << key;
  }
  const fs::path home = process_env::get("HOME").value_or("");
  for (const auto& entry : fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied)) {
    if (!entry.is_regular_file() || entry.file_size() > 64 * 1024 * 1024) continue;
    auto text = read_all(entry.path());
    for (const auto& secret : secrets)
      EXPECT_EQ(text.find(secret.substr(secret.size() - 24)), std::string::npos) << entry.path();
  }
  // The sealed session in the program's store is gone too.
  for (const auto& entry : fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied)) {
    if (entry.path().filename() != "session.json") continue;
    EXPECT_EQ(read_all(entry.path()).find("tokenCache\":\""), std::string::npos) << read_all(entry.path());
  }
  (void)first;
}

TEST_F(RealWindow, GoingOfflineShowsTheOfflinePageWithItsFooterAndComingBackLeavesIt) {
  open_projects_page();
  if (HasFatalFailure()) return;
  auto online = wait_for_text("Login via Corvanta");
  ASSERT_TRUE(online) << online.error().message();

  // The release list, the internet check, fails; the check runs again when the window regains
  // the focus or the network comes back.
  ASSERT_TRUE(server_->control("POST", "offline", {{"offline", true}, {"status", 503}}));
  std::optional<Status> offline;
  for (int i = 0; i < 20 && !(offline && *offline); ++i) {
    ASSERT_TRUE(session_->driver().execute(
        "window.dispatchEvent(new Event('focus')); window.dispatchEvent(new Event('online')); return true;"));
    offline = wait_for_text("No internet connection", 1s);
  }
  ASSERT_TRUE(offline);
  ASSERT_TRUE(*offline) << offline->error().message();
  auto footer = session_->driver().execute("return document.body.innerText;");
  ASSERT_TRUE(footer) << footer.error().message();
  EXPECT_TRUE(std::regex_search(footer->get<std::string>(), std::regex(R"(Last connected: \d{1,2} \w{3} \d{4} at \d{2}:\d{2})")))
      << footer->dump();
  EXPECT_NE(footer->get<std::string>().find("Configure proxy"), std::string::npos);

  // Back online, the next check leaves the offline page. (The focus check is throttled for 5 s.)
  ASSERT_TRUE(server_->control("POST", "offline", {{"offline", false}}));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool left = false;
  while (!left && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(session_->driver().execute("window.dispatchEvent(new Event('online')); return true;"));
    auto text = session_->driver().execute("return document.body.innerText;");
    left = text && text->get<std::string>().find("No internet connection") == std::string::npos;
    if (!left) std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(left);
  auto back = wait_for_text("Login via Corvanta");
  EXPECT_TRUE(back) << back.error().message();
}

TEST_F(RealWindow, AltShiftPOpensTheProxyDialogAndASavedProxyRestartsTheProgram) {
  open_projects_page();
  if (HasFatalFailure()) return;
  auto ready = wait_for_text("Login via Corvanta");
  ASSERT_TRUE(ready) << ready.error().message();
  pid_t program = -1;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    auto status = read_all(entry.path() / "status");
    if (status.find("\nPPid:\t" + std::to_string(session_->driver().pid()) + "\n") != std::string::npos &&
        read_all(entry.path() / "comm").starts_with("corvanta"))
      program = std::stoi(entry.path().filename().string());
  }
  ASSERT_GT(program, 0);
  // The restarted program is no longer the driver's: end it with the case.
  struct EndProgram {
    pid_t pid;
    ~EndProgram() {
      ::kill(pid, SIGTERM);
      for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
      if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
  } end_program{program};

  // The program's page loads so far (opening the projects page is one of them).
  const std::string loaded = "window main loaded a page of corvanta://localhost";
  auto count = [](const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  const auto loads_before = count(log_file_text(), loaded);

  // The keys as a user presses them.
  const json alt = "\uE00A", shift = "\uE008";
  auto pressed = session_->driver().command(
      "POST", "/actions",
      {{"actions",
        {{{"type", "key"},
          {"id", "keyboard"},
          {"actions",
           {{{"type", "keyDown"}, {"value", alt}},
            {{"type", "keyDown"}, {"value", shift}},
            {{"type", "keyDown"}, {"value", "P"}},
            {{"type", "keyUp"}, {"value", "P"}},
            {{"type", "keyUp"}, {"value", shift}},
            {{"type", "keyUp"}, {"value", alt}}}}}}}});
  ASSERT_TRUE(pressed) << pressed.error().message();
  auto dialog = wait_for_text("Configure Proxy", 10s);
  ASSERT_TRUE(dialog) << dialog.error().message();

  // A proxy that tunnels to the fixture's hub: the native side tests it before it keeps it.
  ForwardProxy proxy({.allow_connect = true});
  auto field = session_->driver().command(
      "POST", "/element", {{"using", "xpath"}, {"value", "//label[normalize-space()='Proxy URL']/following::input[1]"}});
  ASSERT_TRUE(field) << field.error().message();
  auto typed = session_->driver().command("POST", "/element/" + field->begin().value().get<std::string>() + "/value",
                                          {{"text", proxy.url()}});
  ASSERT_TRUE(typed) << typed.error().message();
  ASSERT_TRUE(click("//button[normalize-space()='Save and restart app']"));

  // The proxy passed the test against the hub, was stored, and the program restarted.
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  std::string log;
  while (std::chrono::steady_clock::now() < deadline) {
    log = log_file_text();
    if (log.find("restarting") != std::string::npos && count(log, loaded) > loads_before) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_NE(log.find("restarting"), std::string::npos) << log;
  EXPECT_GT(count(log, loaded), loads_before) << log;
  // The exit sequence (the orchestrator's supervisor shutting down) came before the restart.
  const auto stopped = log.find("Orchestrator supervisor: ShuttingDown");
  EXPECT_NE(stopped, std::string::npos);
  EXPECT_LT(stopped, log.find("restarting"));
  // The proxy passed its test and sits in the orchestrator's settings file. (The fixture's hub is
  // on loopback, which the passing attempt leaves out of the proxy.)
  std::string stored;
  const fs::path home = process_env::get("HOME").value_or("");
  for (const auto& entry : fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied))
    if (entry.is_regular_file() && entry.path().extension() == ".cfg") stored += read_all(entry.path());
  const auto host_port = proxy.url().substr(proxy.url().find("://"));
  EXPECT_TRUE(std::regex_search(stored, std::regex("PROXY_URL=\"?https?" + host_port))) << stored;
  EXPECT_TRUE(::kill(program, 0) == 0) << "the program restarts in its own process";
}

}  // namespace
}  // namespace corvanta::testing
