// Task templates in the real window, as a new user makes one: the create form filled with its
// YAML from a file, a tag added later (only the tags are sent), the YAML edited (a new version of
// the same owner and slug) and the new version saved to a file picked in the save dialog.
#include <filesystem>

#include "real_window.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::testing {
namespace {


constexpr const char* kYaml = "task:\n  protocol:\n    name: corvanta.CountRecords\n  data_structure:\n    table: records\n";

class Templates : public RealWindow {
 protected:
  json fixture_templates() {
    auto seen = server_->control("GET", "templates");
    return seen ? *seen : json::object();
  }
  static std::string combobox(const std::string& label_id) { return "//div[@role='combobox' and contains(@aria-labelledby, '" + label_id + "')]"; }
  static constexpr const char* kEditor = "//div[contains(@class, 'cm-content') and @aria-label='Task template']";
  // Hands a file to the form's hidden file input, as picking it in the upload dialog does.
  Status upload(const fs::path& file) { return type("//input[@type='file' and @aria-label='Upload a task template']", file.string()); }
  // Waits until no option list is open (a closing one still takes the clicks).
  Status menu_gone() {
    auto gone = page_eventually(session_->driver(), "return !document.querySelector('[role=\"listbox\"], [role=\"menu\"]');");
    if (!gone) return std::unexpected(gone.error());
    return {};
  }
  Status close_menu() {
    auto escaped = session_->driver().execute(
        "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;");
    if (!escaped) return std::unexpected(escaped.error());
    return {};
  }
};

TEST_F(Templates, MadeFromAFileTaggedEditedIntoANewVersionAndSavedToAPickedFile) {
  const fs::path yaml = scratch_.path() / "count-records.yaml";
  write_text(yaml, kYaml);
  const fs::path saved = scratch_.path() / "saved" / "picked.yaml";
  fs::create_directories(saved.parent_path());
  ASSERT_STEP(answer_dialogs(json::array({{{"save", saved.string()}}})));
  sign_in();
  if (HasFatalFailure()) return;

  ASSERT_STEP(open_in_app("/tasks/create-task"));
  ASSERT_STEP(wait_for_text("New to task templates?"));
  ASSERT_STEP(type(field_labelled("Task name"), "Count records again"));
  ASSERT_STEP(click(combobox("task-type-label")));
  ASSERT_STEP(click("(//li[@role='option'])[1]"));
  ASSERT_STEP(menu_gone());
  ASSERT_STEP(click(combobox("task-tags-label")));
  ASSERT_STEP(click("//li[@role='option' and normalize-space()='Training']"));
  ASSERT_STEP(close_menu());
  ASSERT_STEP(menu_gone());
  ASSERT_STEP(type(field_labelled("Task description"), "Counts the records of a table"));
  auto uploaded = upload(yaml);
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  ASSERT_STEP(wait_for_text("corvanta.CountRecords"));
  ASSERT_STEP(click("//button[normalize-space()='Create task']"));
  ASSERT_STEP(wait_for_text("Task template Count records again has been created."));
  ASSERT_STEP(wait_for_text("Task ID e2e-user/count-records-again"));

  json made = fixture_templates();
  ASSERT_EQ(made["requests"].size(), 1u) << made.dump();
  const json created = made["requests"][0];
  EXPECT_EQ(created["method"], "POST");
  EXPECT_EQ(created["path"], "/hub/api/task-templates");
  EXPECT_EQ(created["body"]["slug"], "count-records-again");
  EXPECT_EQ(created["body"]["tags"], json::array({"Training"}));
  EXPECT_EQ(created["body"]["template"]["task"]["protocol"]["name"], "corvanta.CountRecords");
  EXPECT_EQ(created["body"]["template"]["task"]["data_structure"]["table"], "records");

  // A tag added: only the tags go to the template itself.
  ASSERT_STEP(click("//button[@aria-label='Task actions']"));
  ASSERT_STEP(click("//li[@role='menuitem' and normalize-space()='Edit task']"));
  ASSERT_STEP(menu_gone());
  ASSERT_STEP(click(combobox("task-tags-label")));
  ASSERT_STEP(click("//li[@role='option' and normalize-space()='Evaluation']"));
  ASSERT_STEP(close_menu());
  ASSERT_STEP(menu_gone());
  ASSERT_STEP(press("//button[normalize-space()='Save task']"));
  ASSERT_STEP(wait_for_text("Task template updated."));
  made = fixture_templates();
  ASSERT_EQ(made["requests"].size(), 2u) << made.dump();
  EXPECT_EQ(made["requests"][1]["method"], "PATCH");
  EXPECT_EQ(made["requests"][1]["path"], "/hub/api/task-templates/e2e-user/count-records-again");
  EXPECT_EQ(made["requests"][1]["body"], json({{"tags", {"Training", "Evaluation"}}}));
  EXPECT_EQ(made["templates"].size(), 1u);

  // The YAML edited: a new version of the same owner and slug, which the page then shows.
  ASSERT_STEP(click("//button[@aria-label='Task actions']"));
  ASSERT_STEP(click("//li[@role='menuitem' and normalize-space()='Edit task']"));
  ASSERT_STEP(menu_gone());
  // A new first line, put in through the editor's own view as pasting it does.
  auto edited = session_->driver().execute(
      "const c = document.evaluate(\"" + std::string(kEditor) + "\", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;"
      " const view = c && c.cmTile && c.cmTile.root && c.cmTile.root.view; if (!view) return false;"
      " view.dispatch({changes: {from: 0, insert: 'notes: edited here\\n'}}); return true;");
  ASSERT_TRUE(edited && *edited == json(true)) << (edited ? edited->dump() : edited.error().message());
  ASSERT_STEP(wait_for_text("notes: edited here"));
  ASSERT_STEP(press("//button[normalize-space()='Save task']"));
  ASSERT_STEP(wait_for_text("New task version created."));
  ASSERT_STEP(wait_for_text("v2"));
  made = fixture_templates();
  ASSERT_EQ(made["requests"].size(), 3u) << made.dump();
  const json version = made["requests"][2];
  EXPECT_EQ(version["method"], "POST");
  EXPECT_EQ(version["path"], "/hub/api/task-templates/e2e-user/count-records-again");
  EXPECT_EQ(version["body"]["template"]["notes"], "edited here") << version.dump();
  EXPECT_EQ(version["body"]["template"]["task"]["protocol"]["name"], "corvanta.CountRecords");
  EXPECT_EQ(version["body"]["tags"], json::array({"Training", "Evaluation"}));
  ASSERT_EQ(made["templates"].size(), 2u);
  EXPECT_EQ(made["templates"][1]["version"], 2);

  // Saved to the file picked: the new version's YAML, as shown.
  ASSERT_STEP(click("//button[@aria-label='Download']"));
  ASSERT_STEP(wait_for_text("The task template has been saved here: " + saved.string()));
  const std::string text = read_all(saved);
  EXPECT_NE(text.find("notes: edited here"), std::string::npos) << text;
  EXPECT_NE(text.find("name: corvanta.CountRecords"), std::string::npos) << text;
  const std::string asked = read_all(dialogs_asked());
  EXPECT_NE(asked.find("e2e-user-count-records-again-v2.yaml"), std::string::npos) << asked;
}

}  // namespace
}  // namespace corvanta::testing
