// The real window with the local pod behind the orchestrator stand-in: the user's pod file in the
// program's local data folder (written before the program starts when a case gives one), the
// end-to-end page of the pod's operations, and the records of the stand-in's pod module and the
// fixture hub's dataset routes.
#pragma once

#include <fstream>
#include <map>

#include "real_window.hpp"

namespace corvanta::testing {

// The program's local data folder in the session's HOME.
inline fs::path local_data_dir() {
  return fs::path(process_env::get("XDG_DATA_HOME").value_or("")) / CORVANTA_APP_IDENTIFIER;
}
// The fixture user's pod file (named by the key of the user's id).
inline fs::path pod_file() { return local_data_dir() / "pod-config" / "e2e-user-id.json"; }
// The fixture user's dataset credentials secret (a sealed file of the interface's store).
inline fs::path credentials_secret() { return local_data_dir() / "device-local-dataset-credentials-e2e-user-id"; }

class LocalPodWindow : public RealWindow {
 protected:
  // The pod file a case's program finds at its start; null: none.
  virtual json pod_file_at_start() { return nullptr; }

  void SetUp() override {
    if (auto file = pod_file_at_start(); !file.is_null()) {
      fs::create_directories(pod_file().parent_path());
      std::ofstream(pod_file()) << file.dump(2);
    }
    RealWindow::SetUp();
  }

  json read_pod_file() { return json::parse(read_all(pod_file()), nullptr, false); }

  // The stand-in's pod module: {state, config, bodies: {path: [body...]}}.
  json pods() {
    if (!stand_in_) return json::object();
    auto seen = stand_in_->control("GET", "pods");
    return seen ? *seen : json::object();
  }
  std::vector<json> bodies(const std::string& path) {
    auto all = pods()["bodies"];
    return all.contains(path) ? all[path].get<std::vector<json>>() : std::vector<json>{};
  }
  // Waits until the pod module has kept at least `n` bodies of `path`; answers them.
  std::vector<json> wait_for_bodies(const std::string& path, std::size_t n, std::chrono::milliseconds timeout = 60s) {
    std::vector<json> got;
    eventually([&] { return (got = bodies(path)).size() >= n; }, timeout);
    return got;
  }
  // A control call of the pod module (the stand-in starts first when it has not yet).
  void pod_control(const std::string& what, const json& body) {
    auto started = start_stand_in();
    ASSERT_TRUE(started) << started.error().message();
    auto done = stand_in_->control("POST", "pods/" + what, body);
    ASSERT_TRUE(done) << done.error().message();
  }
  // The fixture hub's dataset records: {pods, deletes, clusters, links, upserts, ...}.
  json hub() {
    auto seen = server_->control("GET", "pods");
    return seen ? *seen : json::object();
  }

  // The page of the pod's operations, reached inside the page (a reload would start it anew).
  void open_pod_page() {
    ASSERT_TRUE(session_->driver().execute(
        "history.pushState({}, '', '/e2e/local-pod'); window.dispatchEvent(new PopStateEvent('popstate')); return true;"));
    auto shown = wait_for_text("Local pod operations");
    ASSERT_TRUE(shown) << shown.error().message();
  }

  std::string result_line() {
    auto text = session_->driver().execute("const r = document.querySelector('[data-testid=\"pod-result\"]'); return r ? r.textContent : '';");
    return text && text->is_string() ? text->get<std::string>() : std::string();
  }
  // Clicks the button found by `xpath` and answers the operation's result as the page shows it
  // (the text after "result <n>="), or an error when no new result came.
  Result<std::string> run(const std::string& xpath, std::chrono::milliseconds timeout = 90s) {
    const auto before = result_line();
    if (auto clicked = click(xpath); !clicked) return std::unexpected(clicked.error());
    std::string now;
    if (!eventually([&] { return (now = result_line()) != before; }, timeout))
      return failf("no result after {}; the page shows {}\nthe log:\n{}", xpath, before, log_file_text());
    return now.substr(now.find('=') + 1);
  }
  Result<json> run_json(const std::string& xpath) {
    auto text = run(xpath);
    if (!text) return std::unexpected(text.error());
    auto parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return failf("the result is not JSON: {}", *text);
    return parsed;
  }
  Result<std::string> switch_dataset(const std::string& on_or_off, const std::string& name) {
    return run(fmt::format("//button[@aria-label='Switch {} {}']", on_or_off, name));
  }

  // Replaces the text of the field labelled `label`, as a user does (select all, delete, type).
  Status fill(const std::string& label, const std::string& text) {
    auto found = session_->driver().command(
        "POST", "/element", {{"using", "xpath"}, {"value", fmt::format("//input[@id=//label[normalize-space()='{}']/@for]", label)}});
    if (!found) return std::unexpected(found.error());
    const auto element = found->begin().value().get<std::string>();
    if (auto cleared = session_->driver().command("POST", "/element/" + element + "/value", {{"text", "\uE009a\uE000\uE003"}}); !cleared)
      return std::unexpected(cleared.error());
    if (text.empty()) return {};
    if (auto typed = session_->driver().command("POST", "/element/" + element + "/value", {{"text", text}}); !typed)
      return std::unexpected(typed.error());
    return {};
  }
  // Adds a dataset through the page: a CSV file at `path`, or a dataset of `type` with these form
  // values. Answers the operation's result.
  Result<json> add_dataset(const std::string& name, const std::string& path, const std::string& type = "csv",
                           const json& values = nullptr) {
    for (const auto& [label, text] : std::map<std::string, std::string>{
             {"Dataset name", name}, {"Dataset path", path}, {"Dataset type", type}, {"Form values (JSON)", values.is_null() ? "" : values.dump()}})
      if (auto filled = fill(label, text); !filled) return std::unexpected(filled.error());
    return run_json("//button[normalize-space()='Add dataset']");
  }
};

}  // namespace corvanta::testing
