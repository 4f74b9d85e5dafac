// The real window's test fixture, shared by the end-to-end cases in the real program: the
// program under Xvfb driven through WebKitWebDriver, its outside services the fixture server
// (HTTPS from a CA made for the run, handed over as the extra CA bundle), and a system-browser
// stand-in as the default handler for web links that answers sign-in pages by deep link.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "base/fs_util.hpp"
#include "base/process_env.hpp"
#include "support/forward_proxy.hpp"
#include "support/orchestrator_stand_in.hpp"
#include "support/recording_handler.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_fixture_server.hpp"
#include "support/webdriver.hpp"

namespace corvanta::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

inline std::string read_all(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Polls a page script until it answers something other than null, false or an empty list.
inline Result<json> page_eventually(WebDriver& driver, const std::string& script, std::chrono::milliseconds timeout = 20s) {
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
inline std::string log_file_text() {
  const fs::path home = process_env::get("HOME").value_or("");
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied))
    if (entry.is_regular_file() && entry.path().extension() == ".log" && entry.path().filename().string().starts_with("Corvanta"))
      text += read_all(entry.path());
  return text;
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

// The program's store of the kept sign-in in the session's HOME.
inline std::string session_store_text() {
  const fs::path home = process_env::get("HOME").value_or("");
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied))
    if (entry.is_regular_file() && entry.path().filename() == "session.json") text += read_all(entry.path());
  return text;
}

// A step of a case that answers a Status; its failure says why.
#define ASSERT_STEP(step)                                   \
  do {                                                      \
    auto step_done = (step);                                \
    ASSERT_TRUE(step_done) << step_done.error().message(); \
  } while (false)

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = UiFixtureServer::start(scratch_ / "fixture");
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    record_ = install_system_browser(*server_, scratch_ / "browser.jsonl");
    if (const auto types = recorded_types(); !types.empty()) record_default_handler(types);
    launch();
  }

  // The content types (files, folders) whose openings go to the recording handler (`handler_`)
  // in place of the desktop's own; web links keep going to the system-browser stand-in, which
  // answers the sign-in. None unless a case's fixture names some.
  virtual std::vector<std::string> recorded_types() const { return {}; }
  void record_default_handler(const std::vector<std::string>& types) {
    // The handler makes itself the default for everything it takes: the list is written again.
    handler_ = std::make_unique<RecordingHandler>(scratch_ / "opened.txt");
    const fs::path config = process_env::get("XDG_CONFIG_HOME").value_or("");
    std::string list = "[Default Applications]\nx-scheme-handler/https=system-browser.desktop\n"
                       "x-scheme-handler/http=system-browser.desktop\n";
    for (const auto& type : types) list += type + "=recording-handler.desktop\n";
    write_text(config / "mimeapps.list", list);
  }

  // Starts the program (again) in the case's desktop session.
  void launch() {
    // Unmanaged: the orchestrator is the stand-in packaged in the build's resources.
    auto environment = server_->program_environment();
    environment["USE_DOWNLOADED_BINARY"] = "disabled";
    environment["CORVANTA_RESOURCES_DIR"] = (fs::path(CORVANTA_BINARY_DIR) / "resources").string();
    // Open and save dialogs are answered from this queue (answer_dialogs).
    environment["CORVANTA_DIALOG_ANSWERS"] = dialog_answers().string();
    auto started = ProgramSession::start({.environment = environment});
    ASSERT_TRUE(started) << started.error().message();
    session_ = std::move(*started);
    ASSERT_TRUE(session_->wait_for_title("Corvanta"));
  }

  // The queue the program's open and save dialogs take their answers from, first to last: each
  // {"open": path | [paths] | null} or {"save": path | null} (null: cancelled). The dialogs asked
  // are kept, one JSON line each, in dialogs_asked().
  fs::path dialog_answers() const { return scratch_.path() / "dialog-answers.json"; }
  fs::path dialogs_asked() const { return fs::path(dialog_answers().string() + ".asked"); }
  Status answer_dialogs(const json& answers) { return fs_util::write_atomic(dialog_answers(), answers.dump()); }

  // A request of the page through the HTTP plugin, as the interface's fetch makes it; answers
  // {"status": n} or {"error": text}.
  json page_fetch(const std::string& url) {
    auto rid = session_->invoke("plugin:http|fetch", {{"url", url}, {"method", "GET"}, {"headers", json::array()}});
    if (!rid || !rid->contains("ok")) return {{"error", rid ? rid->dump() : rid.error().message()}};
    auto head = session_->invoke("plugin:http|fetch_send", {{"rid", (*rid)["ok"]}});
    if (!head || !head->contains("ok")) return {{"error", head ? head->dump() : head.error().message()}};
    return {{"status", (*head)["ok"]["status"]}};
  }

  // Clicks the first element an XPath expression finds (waiting the implicit wait).
  Status click(const std::string& xpath) {
    auto found = session_->driver().command("POST", "/element", {{"using", "xpath"}, {"value", xpath}});
    if (!found) return std::unexpected(found.error());
    auto element = found->begin().value().get<std::string>();
    auto clicked = session_->driver().command("POST", "/element/" + element + "/click");
    if (!clicked) return std::unexpected(clicked.error());
    return {};
  }
  // Types into the element an XPath expression finds (WebDriver key codes included).
  Status type(const std::string& xpath, const std::string& text) {
    auto found = session_->driver().command("POST", "/element", {{"using", "xpath"}, {"value", xpath}});
    if (!found) return std::unexpected(found.error());
    auto element = found->begin().value().get<std::string>();
    auto typed = session_->driver().command("POST", "/element/" + element + "/value", {{"text", text}});
    if (!typed) return std::unexpected(typed.error());
    return {};
  }
  // Presses (a script's click) the first enabled element an XPath expression finds, once there:
  // for what a toast or a list still opening may cover.
  Status press(const std::string& xpath) {
    const std::string node = "document.evaluate(" + json(xpath).dump() + ", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue";
    auto found = page_eventually(session_->driver(), "const n = " + node + "; return !!n && !n.disabled;");
    if (!found) return std::unexpected(found.error());
    auto pressed = session_->driver().execute(node + ".click(); return true;");
    if (!pressed) return std::unexpected(pressed.error());
    return {};
  }
  // The input or text area of a text field's <label for=...>.
  static std::string field_labelled(const std::string& label) {
    return "//*[(self::input or self::textarea) and @id=//label[normalize-space()='" + label + "']/@for]";
  }
  // Goes to a page inside the signed-in interface (a new load would start the session again).
  Status open_in_app(const std::string& address) {
    auto opened = session_->driver().execute("history.pushState({}, '', " + json(address).dump() +
                                             "); window.dispatchEvent(new PopStateEvent('popstate')); return true;");
    if (!opened) return std::unexpected(opened.error());
    return {};
  }
  // Waits until the page's text holds `text`.
  Status wait_for_text(const std::string& text, std::chrono::milliseconds timeout = 30s) {
    auto seen = page_eventually(session_->driver(),
                                "return document.body && document.body.innerText.includes(" + json(text).dump() + ");",
                                timeout);
    if (!seen) {
      auto body = session_->driver().execute("return document.body ? document.body.innerText : ''");
      std::string seen_requests;
      if (auto all = server_->requests())
        for (const auto& r : *all) seen_requests += fmt::format("\n  {} {}", r["method"].get<std::string>(), r["path"].get<std::string>());
      return failf("the page never showed \"{}\"; it shows: {}\nthe fixture server saw:{}", text,
                   body ? body->dump() : body.error().message(), seen_requests);
    }
    return {};
  }
  // The fixture's recorded requests of a service that satisfy `match`.
  std::vector<json> requests_where(const std::string& service, const std::function<bool(const json&)>& match) {
    std::vector<json> out;
    if (auto all = server_->requests(service))
      for (const auto& r : *all)
        if (match(r)) out.push_back(r);
    return out;
  }
  std::vector<json> token_requests(const std::string& grant) {
    return requests_where("idp", [&](const json& r) {
      return r["path"] == "/idp/oauth/token" && r["body"].get<std::string>().find("grant_type=" + grant) != std::string::npos;
    });
  }
  // Waits until at least `n` requests of the service satisfy `match`.
  std::vector<json> wait_for_requests(const std::string& service, const std::function<bool(const json&)>& match,
                                      std::size_t n = 1, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<json> got;
    while ((got = requests_where(service, match)).size() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
    return got;
  }
  // The start page hands over to /projects only once an orchestrator has connected; these cases
  // run none, so they open the projects page (the sign-in screen while signed out) themselves.
  void open_projects_page() {
    auto opened = session_->driver().navigate("corvanta://localhost/projects");
    ASSERT_TRUE(opened) << opened.error().message();
  }
  // Signs in as a new user does: the sign-in screen's button, the system browser, the deep link.
  // `kept`: the sign-in can be kept (the keychain's master key is there).
  void sign_in(bool kept = true) {
    open_projects_page();
    if (HasFatalFailure()) return;
    auto shown = wait_for_text("Login via Corvanta");
    ASSERT_TRUE(shown) << shown.error().message();
    ASSERT_TRUE(click("//button[normalize-space()='Login via Corvanta']"));
    auto signed_in = page_eventually(session_->driver(), "return !!document.querySelector('nav[aria-label=\"Main\"]');", 40s);
    ASSERT_TRUE(signed_in) << signed_in.error().message() << "\nbrowser: " << read_all(record_);
    // The sign-in is kept by the program's store, which writes its file once it holds it: a case
    // that reloads the page (navigate) before then would find itself signed out.
    if (kept) {
      ASSERT_TRUE(eventually([] { return session_store_text().find("\"tokenCache\"") != std::string::npos; }, 20s))
          << "the sign-in was never kept";
    }
  }

  // Starts the orchestrator stand-in (once; later calls keep it).
  Status start_stand_in() {
    if (stand_in_) return {};
    auto started = OrchestratorStandIn::start(scratch_ / "stand-in");
    if (!started) return std::unexpected(started.error());
    stand_in_ = std::move(*started);
    return {};
  }
  // The program starts unmanaged; this has its supervisor start the packaged fake orchestrator
  // with `settings` and the environment that makes it relay to the stand-in.
  Status relaunch_with(json settings = json::object()) {
    if (auto started = start_stand_in(); !started) return started;
    for (const auto& [k, v] : stand_in_->fake_orchestrator_environment()) settings[k] = v;
    auto saved = session_->invoke("update_config_and_relaunch_orchestrator", {{"orchestratorConfig", settings}});
    if (!saved || !saved->contains("ok")) return failf("the relaunch was refused: {}", saved ? saved->dump() : saved.error().message());
    return {};
  }

  // The program starts unmanaged: the supervisor runs the packaged fake orchestrator, relaying
  // to the stand-in, once asked. Waits until the page has accepted its identity `times` times in all.
  void connect_orchestrator(std::size_t times) {
    auto relaunched = relaunch_with();
    ASSERT_TRUE(relaunched) << relaunched.error().message();
    ASSERT_TRUE(eventually([&] { return count(log_file_text(), "started by this run of the app") >= times; }, 60s))
        << log_file_text();
  }

  TempDir scratch_;
  std::unique_ptr<UiFixtureServer> server_;
  fs::path record_;
  std::unique_ptr<ProgramSession> session_;
  std::unique_ptr<OrchestratorStandIn> stand_in_;
  std::unique_ptr<RecordingHandler> handler_;
};

}  // namespace corvanta::testing
