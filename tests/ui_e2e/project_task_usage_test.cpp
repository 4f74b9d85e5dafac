// The project page's Task and Usage tabs in the real window, as an owner meets them: the task's
// definition in the read-only code viewer (styled under the page's policy), new parameter
// defaults saved after the confirmation with one warning toast per warning of the hub, and the
// limits of a model set for one collaborator, as the default, and all removed again.
#include "real_window.hpp"

namespace corvanta::testing {
namespace {

// A step that must succeed; its failure names what the page showed.
#define ASSERT_OK(step)                                   \
  do {                                                    \
    auto done_ = (step);                                  \
    ASSERT_TRUE(done_) << done_.error().message();        \
  } while (false)

// Select all, then delete, as a user empties a field.
constexpr const char* kClear = "\uE009a\uE000\uE003";

class ProjectTaskUsage : public RealWindow {
 protected:
  void open_tab(const std::string& tab) {
    ASSERT_TRUE(server_->control("POST", "flags", {{"enableProjectTasks", {{"value", true}}}}));
    sign_in();
    if (HasFatalFailure()) return;
    // Inside the page, as its own links go (a reload would start the session over).
    auto opened = script(fmt::format("window.history.pushState({{}}, '', '/projects/e2e-usage?selectedTab={}'); window.dispatchEvent(new PopStateEvent('popstate')); return true;", tab));
    ASSERT_TRUE(opened) << opened.error().message();
  }
  Result<json> script(const std::string& body) { return session_->driver().execute(body); }
  // Waits until a page expression equals `expected`; on a time-out the error names what it was.
  Status wait_for_value(const std::string& expression, const json& expected, std::chrono::milliseconds timeout = 30s) {
    auto seen = page_eventually(session_->driver(), fmt::format("const v = (() => {{ {} }})(); return JSON.stringify(v) === {} ? true : null;", expression, json(expected.dump()).dump()), timeout);
    if (seen) return {};
    auto shown = script(fmt::format("return (() => {{ {} }})();", expression));
    return failf("expected {}, the page shows {}", expected.dump(), shown ? shown->dump() : shown.error().message());
  }
  std::vector<json> changes(const std::string& method) {
    std::vector<json> out;
    if (auto seen = server_->control("GET", "task-usage"))
      for (const auto& c : (*seen)["changes"])
        if (c["method"] == method) out.push_back(c);
    return out;
  }
};

TEST_F(ProjectTaskUsage, TheOwnerSetsTheTaskDefaultsAndSeesOneWarningToastPerWarning) {
  open_tab("task");
  if (HasFatalFailure()) return;
  ASSERT_OK(wait_for_text("Finds lesions in retina scans"));

  // The definition in the code viewer, laid out and coloured by the editor's own styles.
  auto viewer = page_eventually(session_->driver(), R"(
    const editor = document.querySelector('[data-testid="task-logic"] .cm-editor');
    const content = editor && editor.querySelector('.cm-content');
    if (!content || !content.innerText.includes('compatible_datasources')) return null;
    const style = getComputedStyle(editor);
    return { display: style.display, background: style.backgroundColor, editable: content.getAttribute('contenteditable'),
             gutters: !!editor.querySelector('.cm-gutters'), height: Math.round(editor.closest('[data-testid="code-editor"]').getBoundingClientRect().height) };)");
  ASSERT_TRUE(viewer) << viewer.error().message();
  EXPECT_EQ((*viewer)["display"], "flex");
  EXPECT_EQ((*viewer)["background"], "rgb(40, 44, 52)");
  EXPECT_EQ((*viewer)["editable"], "false");
  EXPECT_EQ((*viewer)["gutters"], true);
  EXPECT_EQ((*viewer)["height"], 360);

  ASSERT_OK(click("//button[normalize-space()='Configure']"));
  ASSERT_OK(type("//input[@aria-label='Default value of Title']", kClear));
  ASSERT_OK(type("//input[@aria-label='Default value of Epochs']", "40"));
  ASSERT_OK(type("//input[@aria-label='Default value of Columns']", "age\uE007"));
  ASSERT_OK(click("//button[normalize-space()='Save']"));
  ASSERT_OK(wait_for_text("These changes will apply to all collaborators in this project. Are you sure you want to save?"));
  ASSERT_OK(click("//div[@role='dialog']//button[normalize-space()='Save changes']"));

  ASSERT_OK(wait_for_text("Epochs above 50 make runs slow"));
  ASSERT_OK(wait_for_text("Columns are not checked against the dataset"));
  auto warnings = script("return document.querySelectorAll('[data-testid=\"toast\"][data-type=\"warning\"]').length;");
  ASSERT_TRUE(warnings);
  EXPECT_EQ(*warnings, 2);
  auto puts = changes("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["path"], "/hub/api/projects/e2e-usage/task-definitions");
  EXPECT_EQ(puts[0]["body"], json::parse(R"({"title": {"value": null, "mode": "default"}, "epochs": {"value": 40, "mode": "default"},
                                              "verbose": {"value": true, "mode": "default"}, "columns": {"value": ["age"], "mode": "default"}})"));
  // Editing ends and the rows show what was saved.
  auto rows = wait_for_value(R"(
    const cells = (key) => document.querySelector(`[data-testid="parameter-row-${key}"]`)?.querySelectorAll('td')[1]?.innerText.trim();
    return [!!document.evaluate("//button[normalize-space()='Configure']", document, null, 9, null).singleNodeValue,
            cells('title'), cells('epochs'), cells('verbose'), cells('columns')];)",
                             json::parse(R"([true, "No default value", "40", "True", "age"])"));
  ASSERT_TRUE(rows) << rows.error().message();
}

TEST_F(ProjectTaskUsage, TheOwnerSetsACustomLimitAndTheDefaultThenRemovesAllLimits) {
  open_tab("usage");
  if (HasFatalFailure()) return;
  const std::string shown_default = "return document.querySelector('[data-testid=\"usage-default\"]')?.innerText.trim();";
  const std::string bo_limit = "return document.querySelector('[data-testid=\"usage-row-bo\"] [data-testid=\"usage-row-limit\"]')?.innerText.trim();";
  ASSERT_OK(wait_for_value(shown_default, "100"));
  ASSERT_OK(wait_for_value("return document.querySelector('[data-testid=\"usage-total\"]')?.innerText.trim();", "19"));

  ASSERT_OK(click("//button[@aria-label='Edit the limit of bo']"));
  ASSERT_OK(type("//input[@aria-label='Limit of bo']", kClear));
  ASSERT_OK(type("//input[@aria-label='Limit of bo']", "11"));
  if (auto shown = wait_for_text("Limit is lower than usage", 5s); !shown) {
    auto value = script("return document.querySelector('input[aria-label=\"Limit of bo\"]')?.value;");
    FAIL() << shown.error().message() << "\nthe field holds " << (value ? value->dump() : value.error().message());
  }
  // Enter saves the cell.
  ASSERT_OK(type("//input[@aria-label='Limit of bo']", "0\uE007"));
  ASSERT_OK(wait_for_text("Custom usage limit updated"));
  ASSERT_OK(wait_for_value(bo_limit, "110"));

  // Pressed by script: a toast or a closing dialog may still cover these buttons for a moment.
  ASSERT_OK(press("//button[@data-testid='adjust-limit-btn']"));
  ASSERT_OK(type("//*[@data-testid='limit-modal']//input", kClear));
  ASSERT_OK(type("//*[@data-testid='limit-modal']//input", "250"));
  ASSERT_OK(press("//*[@data-testid='limit-modal']//button[normalize-space()='Apply']"));
  ASSERT_OK(wait_for_text("Default usage limit updated"));
  ASSERT_OK(wait_for_value(shown_default, "250"));

  ASSERT_OK(press("//button[@data-testid='adjust-limit-btn']"));
  ASSERT_OK(press("//button[@data-testid='remove-all-limits-btn']"));
  ASSERT_OK(wait_for_text("Are you sure you want to proceed?"));
  ASSERT_OK(press("//button[@data-testid='confirm-remove-all-limits-btn']"));
  ASSERT_OK(wait_for_text("Limits removed successfully"));
  ASSERT_OK(wait_for_value(shown_default, "Unlimited"));
  ASSERT_OK(wait_for_value(bo_limit, "Unlimited"));

  std::vector<json> sent;
  for (const auto& method : {"POST", "DELETE"})
    for (auto& c : changes(method)) sent.push_back({c["method"], c["path"], c["body"]});
  EXPECT_EQ(json(sent), json::parse(R"([
    ["POST", "/hub/api/projects/e2e-usage/limits/models/olga/resnet:2", {"limit": 110, "modellerUsername": "bo"}],
    ["POST", "/hub/api/projects/e2e-usage/limits/models/olga/resnet:2", {"limit": 250}],
    ["DELETE", "/hub/api/projects/e2e-usage/limits/models/olga/resnet:2", {"defaultLimit": true, "customLimits": "all"}]])"));
}

}  // namespace
}  // namespace corvanta::testing
