// A project's people, history and settings in the real window: the owner invites three users at
// once (the hub refuses one), lets a collaborator run tasks on any dataset, pages through the
// history, then archives and restores the project.
#include <algorithm>

#include "real_window.hpp"

namespace corvanta::testing {
namespace {

// An owned project in the mode where the owner chooses who runs tasks on any dataset.
json team_project() {
  // The three users are what the page first counts as "3 collaborators". dave starts as "joined",
  // a role listed in rolesCanRunTasksOnOwnPods but not in rolesCanRunTasks, so letting him run
  // tasks on any dataset is a real change; erin already holds "dataScientist", which is in both
  // lists.
  return json::parse(R"({
    "id": "e2e-team", "name": "Team study", "role": "owner", "status": "PUBLISHED", "tags": [],
    "linked_datasets_count": 0, "isDemo": false, "updated_at": "2026-12-01T10:00:00Z", "imageUrl": "",
    "metadata": {"description": "About the team", "projectOwner": "e2e-user",
                 "rolesCanRunTasks": ["owner", "dataScientist"],
                 "rolesCanRunTasksOnOwnPods": ["owner", "joined", "dataScientist"]},
    "users": [{"grantee": "e2e-user", "role": "owner"},
              {"grantee": "dave", "role": "joined", "updated_at": "2026-11-20T10:00:00Z"},
              {"grantee": "erin", "role": "dataScientist", "updated_at": "2026-11-21T10:00:00Z"}]
  })");
}

class ProjectPeople : public RealWindow {
 protected:
  // The body runs as a function, so a script has to `return` the value that the test wants back.
  Result<json> script(const std::string& body) { return session_->driver().execute(body); }
  // Each call fetches the hub's record anew. A result taken before a step on the page doesn't show
  // that step, which is why the test calls this again after each change.
  Result<json> people() { return server_->control("GET", "people"); }
  // Clicks once nothing covers the element any more (a dialog's opening fade intercepts clicks).
  Status click_when_clear(const std::string& xpath, std::chrono::milliseconds timeout = 10s) {
    // The deadline is fixed once, before the first attempt, and is checked only after a click has
    // failed. At least one click is therefore tried even with a zero timeout, and on a time-out
    // the caller gets the error of the last attempt.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto clicked = click(xpath);
      if (clicked || std::chrono::steady_clock::now() >= deadline) return clicked;
      std::this_thread::sleep_for(100ms);
    }
  }
  // A failed ASSERT only leaves this helper, not the test that called it, so callers check
  // HasFatalFailure() right after.
  void open_tab(const std::string& title) {
    // The match is on the start of the tab's text because a tab can carry a count chip after its
    // title. The title is placed inside a single-quoted XPath literal, so it must not contain an
    // apostrophe.
    ASSERT_TRUE(click(fmt::format("//div[@aria-label='Project sections']//button[@role='tab'][starts-with(normalize-space(), '{}')]", title)));
  }
};

TEST_F(ProjectPeople, TheOwnerInvitesThreeChangesARunPermissionAndArchivesAndRestores) {
  // The flag and the project are set up before sign_in(), so that the session finds both from its
  // start.
  ASSERT_TRUE(server_->control("POST", "flags", {{"enableDataScientistRole", {{"value", true}}}}));
  ASSERT_TRUE(server_->control("POST", "projects", {{"projects", json::array({team_project()})}}));
  sign_in();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for_text("Team study"));
  ASSERT_TRUE(click("//tr[@data-testid='project-row']//a[normalize-space()='Team study']"));
  ASSERT_TRUE(wait_for_text("About the team"));
  open_tab("Collaborators");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for_text("3 collaborators"));

  // Three invitations at once; the hub refuses "nobody".
  ASSERT_TRUE(click("//button[normalize-space()='Invite collaborators']"));
  ASSERT_TRUE(wait_for_text("You can invite multiple users at the same time."));
  ASSERT_TRUE(type("//div[@role='dialog']//input", "bob\uE007nobody\uE007eve@example.test\uE007"));
  ASSERT_TRUE(click_when_clear("//div[@role='dialog']//button[normalize-space()='Invite']"));
  // The toast names only the two accepted users; the refusal is shown separately, as an alert
  // inside the dialog.
  auto toast = wait_for_text("An invitation has been sent to bob and eve@example.test.");
  ASSERT_TRUE(toast) << toast.error().message();
  ASSERT_TRUE(wait_for_text("User nobody does not exist"));
  // Reads every alert in the dialog, so the comparison below also fails if an accepted user left
  // an alert behind or the refusal appeared twice.
  auto alerts = script("return Array.from(document.querySelectorAll('[role=\"dialog\"] [role=\"alert\"]')).map((a) => a.innerText.trim());");
  ASSERT_TRUE(alerts) << alerts.error().message();
  EXPECT_EQ(*alerts, json::array({"User nobody does not exist"}));
  auto recorded = people();
  ASSERT_TRUE(recorded) << recorded.error().message();
  // Sent together: the hub sees them in any order.
  std::vector<std::string> invited;
  // Folding the refused flag into the name lets one sorted comparison check both who was invited
  // and how each invitation ended.
  for (const auto& i : (*recorded)["invites"]) invited.push_back(i["grantee"].get<std::string>() + (i["refused"].get<bool>() ? " (refused)" : ""));
  std::ranges::sort(invited);
  EXPECT_EQ(invited, (std::vector<std::string>{"bob", "eve@example.test", "nobody (refused)"}));
  // With one invitation refused the dialog is still open, so it has to be closed by hand.
  ASSERT_TRUE(click("//div[@role='dialog']//button[normalize-space()='Cancel']"));
  ASSERT_TRUE(wait_for_text("5 collaborators"));
  // The script returns null while a dialog exists, which keeps page_eventually polling. The dialog
  // has to be gone before the next step, or it could intercept the click on dave's row.
  auto closed = page_eventually(session_->driver(), "return document.querySelector('[role=\"dialog\"]') ? null : true;");
  ASSERT_TRUE(closed) << closed.error().message();

  // dave may from now on run tasks on any dataset.
  auto opened = click("//tr[td[normalize-space()='dave']]//div[@role='combobox']");
  ASSERT_TRUE(opened) << opened.error().message();
  auto chosen = click_when_clear("//li[@role='option'][normalize-space()='Any dataset']");
  ASSERT_TRUE(chosen) << chosen.error().message();
  ASSERT_TRUE(wait_for_text("Permissions updated successfully."));
  recorded = people();
  ASSERT_TRUE(recorded);
  // Comparing the whole list also proves that the one choice sent exactly one change, and that
  // "Any dataset" reaches the hub as the role "dataScientist".
  EXPECT_EQ((*recorded)["roleChanges"], json::parse(R"([{"projectId": "e2e-team", "username": "dave", "role": "dataScientist"}])"));
  // The success message alone doesn't show that the row was updated, so this waits for the row's
  // own text. The 9 is XPathResult.FIRST_ORDERED_NODE_TYPE, which makes singleNodeValue usable.
  auto shown = page_eventually(session_->driver(),
                               "const s = document.evaluate(\"//tr[td[normalize-space()='dave']]//div[@role='combobox']\", document, null, 9, null).singleNodeValue; return s && s.innerText.trim() === 'Any dataset' ? true : null;");
  ASSERT_TRUE(shown) << shown.error().message();

  // History: 100 of the 250 actions at first, the next 100 only once paging reaches past them.
  open_tab("History");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for_text("Action 12"));
  // Asks the hub again on each call. If that request fails the list is empty, so the comparisons
  // below fail instead of passing on old data.
  const auto reads = [&] {
    std::vector<std::string> out;
    if (auto seen = people())
      for (const auto& r : (*seen)["actionReads"]) out.push_back(r["query"].get<std::string>());
    return out;
  };
  EXPECT_EQ(reads(), (std::vector<std::string>{"limit=100"}));
  // Seven clicks lead from page 1 to page 8. The expected texts fit twelve actions a page: page 1
  // ends with 12 and page 8 holds 85 to 96, still within the first 100.
  for (int page = 2; page <= 8; ++page) ASSERT_TRUE(click("//button[@aria-label='Go to next page']"));
  ASSERT_TRUE(wait_for_text("Action 85"));
  EXPECT_EQ(reads(), (std::vector<std::string>{"limit=100"}));
  // Page 9 holds actions 97 to 108 and so crosses the first 100, which is what triggers the second
  // read, with cursor=100.
  ASSERT_TRUE(click("//button[@aria-label='Go to next page']"));
  ASSERT_TRUE(wait_for_text("Action 108"));
  EXPECT_EQ(reads(), (std::vector<std::string>{"limit=100", "limit=100&cursor=100"}));

  // Archive, then restore: the header's chip follows.
  open_tab("Settings");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click("//button[@data-testid='archive-unarchive-project-btn'][normalize-space()='Archive project']"));
  ASSERT_TRUE(wait_for_text("Are you sure you want to archive this project?"));
  ASSERT_TRUE(click_when_clear("//button[@data-testid='confirm-archive-unarchive-project']"));
  ASSERT_TRUE(wait_for_text("The project has been archived successfully."));
  // Kept as a bare expression without `return`, so that the same test serves both waits: for the
  // chip to appear after archiving and to disappear after restoring.
  const std::string archived_chip = "Array.from(document.querySelectorAll('[data-testid=\"project-chips\"] *')).some((e) => e.innerText === 'Archived')";
  auto chip = page_eventually(session_->driver(), "return " + archived_chip + " ? true : null;");
  ASSERT_TRUE(chip) << chip.error().message();
  // The same button archives and restores. Waiting for its new label and for the dialog to close
  // makes sure that the next click starts a restore and isn't caught by the old dialog.
  auto restorable = page_eventually(session_->driver(),
                                    "const b = document.querySelector('[data-testid=\"archive-unarchive-project-btn\"]');"
                                    " return !document.querySelector('[role=\"dialog\"]') && b && b.innerText.trim() === 'Restore project' ? true : null;");
  ASSERT_TRUE(restorable) << restorable.error().message();
  auto restore = click("//button[@data-testid='archive-unarchive-project-btn']");
  ASSERT_TRUE(restore) << restore.error().message();
  // The confirm button's test id is the same for both directions, so the text "Yes, restore" is
  // what proves that this is the restore dialog.
  auto confirm = click_when_clear("//button[@data-testid='confirm-archive-unarchive-project'][normalize-space()='Yes, restore']");
  ASSERT_TRUE(confirm) << confirm.error().message();
  auto restored = wait_for_text("The project has been restored successfully.");
  ASSERT_TRUE(restored) << restored.error().message();
  auto gone = page_eventually(session_->driver(), "return " + archived_chip + " ? null : true;");
  ASSERT_TRUE(gone) << gone.error().message();

  auto projects = server_->control("GET", "projects");
  ASSERT_TRUE(projects);
  std::vector<json> patches;
  for (const auto& c : (*projects)["changes"])
    if (c["method"] == "PATCH" && c["path"] == "/hub/api/projects/e2e-team") patches.push_back(c["body"]);
  // Order and content both count: one PATCH to archive, then one to publish again, each carrying
  // nothing but the status.
  EXPECT_EQ(patches, (std::vector<json>{{{"status", "ARCHIVED"}}, {{"status", "PUBLISHED"}}}));
}

}  // namespace
}  // namespace corvanta::testing
