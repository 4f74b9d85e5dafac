// A project's Datasets tab in the real window, as its owner uses it with the fake orchestrator:
// another user's linked dataset cannot be unlinked; a new dataset connected on this computer
// from the link dialog shows as "New" and then as linked; of the user's datasets one the
// orchestrator finds incompatible stays blocked while one with a warning links; and unlinking
// takes it off the list.
#include "connect_steps.hpp"

namespace corvanta::testing {
namespace {

// The seeded task definition, the seeded link, the page address and the expected unlink record all
// use this one id, so they have to change together.
constexpr const char* kProject = "e2e-owned";

class ProjectDatasets : public ConnectWindow {
 protected:
  // The names of the table's rows, in order.
  json row_names() {
    auto names = session_->driver().execute(
        "return Array.from(document.querySelectorAll('[data-testid^=\"dataset-row-\"]')).map((r) => r.dataset.testid.slice('dataset-row-'.length));");
    return names ? *names : json::array();
  }
  // Looks every 100 ms until `done` accepts the rows; the error carries the last rows seen. `done`
  // must cope with an empty array, which it gets while no row is drawn or when the script fails.
  Status wait_for_rows(const std::function<bool(const json&)>& done, std::chrono::milliseconds timeout = 40s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    json rows;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(rows = row_names())) return {};
      std::this_thread::sleep_for(100ms);
    }
    return failf("the table's rows stayed {}", rows.dump());
  }
  // Chooses a dataset in the link dialog's picker.
  Status pick(const std::string& name) {
    // The option is looked for only after the picker was clicked. `name` is the dataset's pod
    // name, such as "desktop-e2e-eyes", and goes into the XPath unescaped, so it must hold no
    // apostrophe.
    if (auto opened = click("//input[@data-testid='link-dataset-picker']"); !opened) return opened;
    return click("//li[@data-testid='dataset-option-" + name + "']");
  }
  // The link and unlink calls recorded by the hub, oldest first; empty when the control call
  // fails, so a polling caller simply tries again.
  json linked_changes() {
    auto seen = server_->control("GET", "dataset-links");
    return seen ? (*seen)["changes"] : json::array();
  }
  // A missing button counts as not enabled, so a false answer alone does not prove that the dialog
  // is open.
  bool confirm_enabled() {
    auto enabled = session_->driver().execute("const b = document.querySelector('[data-testid=\"link-dataset-confirm-btn\"]'); return !!b && !b.disabled;");
    return enabled && *enabled == json(true);
  }
};

TEST_F(ProjectDatasets, LinksAndUnlinksAndConnectsANewDatasetThatShowsAsNewThenLinked) {
  // Set ahead of sign_in(), because flags are read at sign-in.
  ASSERT_TRUE(server_->control("POST", "flags", {{"intermineDatasourceEnabled", {{"value", true}}}}));
  // These two data sources decide which tiles the dialog offers further down: "csv" and
  // "intermine".
  const json task = {{"task", {{"protocol", {{"name", "inference"}}}, {"data_structure", {{"compatible_datasources", {"CSVSource", "InterMineSource"}}}}}}};
  ASSERT_TRUE(server_->control("POST", "dataset-page/projects", {{"definitions", {{kProject, json::array({{{"definition", task}}})}}}}));
  // The owner "bob" is not the signed-in user, which is what keeps this row's Unlink button
  // disabled.
  ASSERT_TRUE(server_->control("POST", "dataset-links",
                               {{"projectId", kProject}, {"rows", json::array({{{"name", "shared-cohort"}, {"podOwner", "bob"}, {"podDisplayName", "Shared cohort"}, {"isOnline", false}}})}}));
  ASSERT_TRUE(relaunch_with());
  // Both answers have success true; only the compatibility value separates the dataset that may be
  // linked from the blocked one.
  ASSERT_TRUE(stand_in_->control("POST", "compatibility",
                                 {{"answers",
                                   {{"desktop-e2e-sales", {{"success", true}, {"compatibility", "WARNING"}, {"msgs", {"Column \"region\" could not be checked"}}}},
                                    {"desktop-e2e-eyes", {{"success", true}, {"compatibility", "INCOMPATIBLE"}, {"msgs", {"Table \"visits\" is missing"}}}}}}}));
  sign_in();
  // sign_in() returns nothing and reports by a fatal failure, which does not end this body by
  // itself.
  if (HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(open_page(std::string("/projects/") + kProject + "?selectedTab=datasets"));
  ASSERT_TRUE(wait_for_text("1 linked dataset"));
  ASSERT_TRUE(wait_for_rows([](const json& rows) { return rows == json::array({"shared-cohort"}); }));
  auto unlink_disabled = session_->driver().execute(
      "return document.querySelector('[data-testid=\"dataset-row-shared-cohort\"] button').disabled;");
  ASSERT_TRUE(unlink_disabled);
  EXPECT_EQ(*unlink_disabled, json(true));

  // A new dataset on this computer, from the dialog's second step: only the task's data sources.
  ASSERT_TRUE(session_->driver().execute(
      "window.__sawNew = false; new MutationObserver(() => { const r = document.querySelector('[data-testid=\"dataset-row-connecting-dataset\"]');"
      " if (r && r.textContent.includes('New')) window.__sawNew = true; }).observe(document.body, { subtree: true, childList: true, characterData: true });"));
  ASSERT_TRUE(click("//button[normalize-space()='Link dataset']"));
  ASSERT_TRUE(wait_for_text("Select an existing dataset"));
  ASSERT_TRUE(click("//button[normalize-space()='connect a new dataset']"));
  // The tiles are read once below, so the list has to be drawn first.
  ASSERT_TRUE(page_eventually(session_->driver(), "return !!document.querySelector('[data-testid=\"datasource-tile-intermine\"]');"));
  auto tiles = session_->driver().execute(
      "return Array.from(document.querySelectorAll('[data-testid^=\"datasource-tile-\"]')).map((t) => t.dataset.testid.slice('datasource-tile-'.length));");
  ASSERT_TRUE(tiles);
  EXPECT_EQ(*tiles, json::array({"csv", "intermine"}));
  ASSERT_TRUE(click("//*[@data-testid='datasource-tile-intermine']"));
  ASSERT_TRUE(type("//input[@data-testid='dataset-name-input']", "Gene mine"));
  ASSERT_TRUE(type(field_input("intermine-service-url"), "https://mine.test/service"));
  ASSERT_TRUE(type(field_input("intermine-service-template-name"), "genes"));
  ASSERT_TRUE(click("//button[normalize-space()='Connect and link dataset']"));

  // The dialog closes by itself; the connection's row comes first, then the dataset is linked.
  ASSERT_TRUE(page_eventually(session_->driver(), "return !document.querySelector('[data-testid=\"link-dataset-step-2\"]');", 20s));
  json changes;
  // Fetches the records anew on each call and answers the new dataset's pod name, or "" until its
  // PUT arrives. Only the ending is matched: "Gene mine" becomes a name ending in "gene-mine".
  // `changes` lives outside so that a timeout can print the last records.
  const auto linked_new = [&] {
    changes = linked_changes();
    for (const auto& change : changes)
      if (change["method"] == "PUT" && change["body"].value("podName", "").ends_with("gene-mine")) return change["body"]["podName"].get<std::string>();
    return std::string();
  };
  std::string new_name;
  ASSERT_TRUE(eventually([&] { return !(new_name = linked_new()).empty(); }, 60s)) << changes.dump() << "\n" << log_file_text();
  ASSERT_TRUE(wait_for_rows([&](const json& rows) { return std::find(rows.begin(), rows.end(), new_name) != rows.end(); }));
  // Set by the observer installed before the dialog opened, so a connecting row that came and went
  // between two polls still counts.
  auto saw_new = session_->driver().execute("return window.__sawNew;");
  ASSERT_TRUE(saw_new);
  EXPECT_EQ(*saw_new, json(true)) << "the connecting row with its \"New\" chip was never shown";
  auto pod = stand_in_->control("GET", "pods");
  ASSERT_TRUE(pod) << pod.error().message();
  // Linking comes before the pod is up, so the state is polled until READY before the dialog is
  // used again.
  ASSERT_TRUE(eventually([&] { return (pod = stand_in_->control("GET", "pods")) && (*pod)["state"] == "READY"; }, 30s)) << pod->dump();

  // Of the user's datasets: an incompatible one keeps the button disabled, a warning allows.
  ASSERT_TRUE(click("//button[normalize-space()='Link dataset']"));
  ASSERT_TRUE(wait_for_text("Select an existing dataset"));
  ASSERT_TRUE(pick("desktop-e2e-eyes"));
  ASSERT_TRUE(wait_for_text("The dataset is incompatible with the task, and cannot be linked due to the following issues:"));
  // Checked once the issues are on the page; before that, a disabled button could just mean the
  // answer was pending.
  EXPECT_FALSE(confirm_enabled());
  // Picked in the same open dialog, so the warning must also lift the block left by the
  // incompatible choice.
  ASSERT_TRUE(pick("desktop-e2e-sales"));
  ASSERT_TRUE(wait_for_text("Whilst you can link the dataset, the task may not run successfully"));
  ASSERT_TRUE(eventually([&] { return confirm_enabled(); }, 10s));
  ASSERT_TRUE(click("//button[@data-testid='link-dataset-confirm-btn']"));
  ASSERT_TRUE(wait_for_rows([](const json& rows) { return std::find(rows.begin(), rows.end(), "desktop-e2e-sales") != rows.end(); }));
  // shared-cohort, the new dataset and desktop-e2e-sales make three.
  ASSERT_TRUE(wait_for_text("3 linked datasets"));

  // Unlinking it, confirmed in its dialog.
  ASSERT_TRUE(click("//*[@data-testid='dataset-row-desktop-e2e-sales']//button[normalize-space()='Unlink']"));
  ASSERT_TRUE(wait_for_text("Are you sure you want to unlink the dataset: Sales from the project?"));
  // Limited to the dialog, since the table's rows have buttons with the same text.
  ASSERT_TRUE(click("//div[@role='dialog']//button[normalize-space()='Unlink']"));
  // The rows must not be empty: a failed read also gives an empty array and would pass for a
  // finished unlink.
  ASSERT_TRUE(wait_for_rows([](const json& rows) { return std::find(rows.begin(), rows.end(), "desktop-e2e-sales") == rows.end() && !rows.empty(); }));
  // Read again, as `changes` still holds the records from the wait for the new dataset.
  changes = linked_changes();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), json({{"method", "DELETE"}, {"projectId", kProject}, {"body", {{"podName", "desktop-e2e-sales"}}}}));
}

}  // namespace
}  // namespace corvanta::testing
