// Projects in the real window: an invited user sees only Details and the join panel, and can join
// only after ticking the agreement; then the member tabs appear. The owner renames a project with
// the header following while typing, and saves.
#include "real_window.hpp"

namespace corvanta::testing {
namespace {

// A function body that gives the tab names in page order, or null while there is no tab list. The
// chips are removed from a copy of each tab, so a count doesn't run into the name ("Datasets", not
// "Datasets2") and the live page stays untouched.
constexpr const char* kTabs = R"(
  const list = document.querySelector('[role="tablist"][aria-label="Project sections"]');
  const name = (tab) => {
    const copy = tab.cloneNode(true);
    copy.querySelectorAll('[data-testid="tab-chip"]').forEach((chip) => chip.remove());
    return copy.textContent.trim();
  };
  return list ? Array.from(list.querySelectorAll('[role="tab"]')).map(name) : null;)";

class Projects : public RealWindow {
 protected:
  // Waits until the project page's tabs are exactly `names`.
  // Waits until the page's tabs are `names`; on a time-out the error names the tabs it shows.
  Result<json> tabs(const json& names) {
    // kTabs has its own `return`, so it is wrapped in a function; the doubled braces are fmt's
    // escape for single ones. The names are dumped twice: the first dump gives the text
    // ["Details"], the second turns that text into a quoted JavaScript string to compare with
    // JSON.stringify. Order therefore matters as well as content.
    auto seen = page_eventually(session_->driver(), fmt::format("const t = (() => {{ {} }})(); return JSON.stringify(t) === {} ? t : null;", kTabs, json(names.dump()).dump()), 30s);
    if (seen) return seen;
    // Runs the script again without the comparison, so the error can show the tabs actually there.
    auto shown = session_->driver().execute(fmt::format("return (() => {{ {} }})();", kTabs));
    return failf("{}; the tabs are {}", seen.error().message(), shown ? shown->dump() : shown.error().message());
  }
  Result<json> script(const std::string& body) { return session_->driver().execute(body); }
  // A failed request to the hub gives an empty list, just like no matching change, so callers that
  // expect a change fail on the size.
  std::vector<json> changes(const std::string& method, const std::string& path) {
    std::vector<json> out;
    if (auto seen = server_->control("GET", "projects"))
      for (const auto& c : (*seen)["changes"])
        if (c["method"] == method && c["path"] == path) out.push_back(c);
    return out;
  }
  // The ASSERTs here end only this helper; the tests check HasFatalFailure() after calling it.
  void open_project(const std::string& name) {
    auto shown = wait_for_text(name);
    ASSERT_TRUE(shown) << shown.error().message();
    auto opened = click(fmt::format("//tr[@data-testid='project-row']//a[normalize-space()='{}']", name));
    ASSERT_TRUE(opened) << opened.error().message();
  }
};

TEST_F(Projects, AnInvitedUserJoinsOnlyAfterTickingTheAgreementAndThenSeesTheMemberTabs) {
  sign_in();
  if (HasFatalFailure()) return;
  open_project("Invited study");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for_text("has invited you to collaborate on this project"));
  auto only_details = tabs(json::array({"Details"}));
  ASSERT_TRUE(only_details) << only_details.error().message();
  // The `!!` turns a missing element into false, so the result can be compared with a plain
  // boolean.
  auto menu = script("return !!document.querySelector('[data-testid=\"project-details-ellipsis\"]');");
  ASSERT_TRUE(menu);
  EXPECT_EQ(*menu, false);

  ASSERT_TRUE(click("//div[@data-testid='join-panel']//button[normalize-space()='Join project']"));
  ASSERT_TRUE(wait_for_text("Please review and accept the project terms before joining."));
  // Uses only single quotes inside, because the same XPath is also placed in a double-quoted
  // JavaScript string below.
  const std::string accept = "//div[@role='dialog']//button[normalize-space()='Accept and join project']";
  // If the button isn't there, reading `.disabled` of null throws and the script fails, so a
  // missing button can't pass for a disabled one.
  auto disabled = script("return document.evaluate(\"" + accept + "\", document, null, 9, null).singleNodeValue.disabled;");
  ASSERT_TRUE(disabled) << disabled.error().message();
  EXPECT_EQ(*disabled, true);
  ASSERT_TRUE(click("//div[@role='dialog']//input[@type='checkbox']"));
  ASSERT_TRUE(click(accept));
  ASSERT_TRUE(wait_for_text("You have now joined the project."));
  auto member = tabs(json::array({"Details", "Task runs", "Datasets", "History"}));
  ASSERT_TRUE(member) << member.error().message();
  // Exactly one join request: opening the dialog and ticking the box must not send any.
  EXPECT_EQ(changes("POST", "/hub/api/projects/e2e-invited/join").size(), 1u);
}

TEST_F(Projects, TheOwnerRenamesWithTheHeaderFollowingAndSaves) {
  sign_in();
  if (HasFatalFailure()) return;
  open_project("Owned study");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click("//button[@data-testid='project-details-ellipsis']"));
  ASSERT_TRUE(click("//li[@role='menuitem'][normalize-space()='Edit project']"));
  // The field is looked up once and its id reused for both key sequences below, so they go to the
  // same input.
  auto field = session_->driver().command("POST", "/element", {{"using", "xpath"}, {"value", "//input[@name='name']"}});
  ASSERT_TRUE(field) << field.error().message();
  // WebDriver returns the element as an object whose single value is its id; taking the first
  // value avoids spelling out the protocol's fixed key.
  const auto element = field->begin().value().get<std::string>();
  // Select all and delete (Control+A, Backspace) as a user does, then type the new name.
  ASSERT_TRUE(session_->driver().command("POST", "/element/" + element + "/value", {{"text", "\uE009a\uE000\uE003"}}));
  ASSERT_TRUE(session_->driver().command("POST", "/element/" + element + "/value", {{"text", "Renamed study"}}));
  // This wait comes before the click on "Save details", so it proves that the heading follows the
  // typing and not the saved project.
  auto heading = page_eventually(session_->driver(),
                                 "const h = document.querySelector('[data-testid=\"project-heading\"]'); return h && h.innerText.trim() === 'Renamed study' ? h.innerText.trim() : null;", 20s);
  ASSERT_TRUE(heading) << heading.error().message() << "; the heading reads "
                       << script("return document.querySelector('[data-testid=\"project-heading\"]').innerText;").value_or(json()).dump();
  ASSERT_TRUE(click("//button[normalize-space()='Save details']"));
  ASSERT_TRUE(wait_for_text("Project details saved successfully."));
  auto patches = changes("PATCH", "/hub/api/projects/e2e-owned");
  // A single PATCH shows that typing alone sent nothing to the hub and that the save was sent
  // once.
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0]["body"]["name"], "Renamed study");
  auto owner_tabs = tabs(json::array({"Details", "Task runs", "Datasets", "Usage", "Collaborators", "History", "Settings", "Activity"}));
  ASSERT_TRUE(owner_tabs) << owner_tabs.error().message();
  // The chips: two linked datasets, two users.
  auto chips = script("return Array.from(document.querySelectorAll('[data-testid=\"tab-chip\"]')).map((c) => c.innerText.trim());");
  ASSERT_TRUE(chips);
  // The chips are read as text, so the expected counts are strings, not numbers.
  EXPECT_EQ(*chips, json::parse(R"(["2", "2"])"));
}

}  // namespace
}  // namespace corvanta::testing
