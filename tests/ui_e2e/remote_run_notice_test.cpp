// Task runs that reach this computer's pod, in the real window: a run started by another user's
// modeller shows on the projects list and the project page while it runs; its end brings the
// success notice with its link and a desktop notification, which reaches a notification service
// of the test's own on the session's private bus; a failed local run shows its abort text with
// the log folder's link.
#include <gtest/gtest.h>

#include "real_window.hpp"
#include "support/notification_service.hpp"

namespace corvanta::testing {
namespace {

constexpr const char* kProject = "e2e-owned";

class RemoteRunNotice : public RealWindow {
 protected:
  void play(const json& steps) {
    auto played = stand_in_->control("POST", "task-runs/sequence", {{"steps", steps}});
    ASSERT_TRUE(played) << played.error().message();
  }
  // Answers `script`'s value once it is neither null nor false, or fails naming what the page shows.
  Result<json> page_until(const std::string& script, std::chrono::milliseconds timeout = 30s) {
    auto seen = page_eventually(session_->driver(), script, timeout);
    if (seen) return seen;
    auto body = session_->driver().execute("return document.body.innerText;");
    return failf("{}; the page shows {}", seen.error().message(), body ? body->dump() : body.error().message());
  }
  std::size_t run_list_reads() {
    return requests_where("hub", [](const json& r) { return r["path"] == fmt::format("/hub/api/projects/{}/tasks/v2", kProject); }).size();
  }
};

TEST_F(RemoteRunNotice, ARemoteRunShowsWhileItRunsItsEndNotifiesAndAFailedRunShowsItsAbortText) {
  NotificationService notifications;
  ASSERT_TRUE(notifications.ready()) << "the test's notification service does not own its name";
  sign_in();
  if (HasFatalFailure()) return;
  connect_orchestrator(1);
  if (HasFatalFailure()) return;

  // Another user's modeller starts a run on this pod: the project's row says so.
  const json run = {{"task_id", "remote-7"}, {"project_id", kProject}, {"modeller_username", "bob"}};
  json start = run, end = run;
  start.update({{"event", "task_start"}, {"progress", 0}});
  end.update({{"event", "task_end"}, {"progress", 100}});
  play(json::array({{{"event", "pod/task"}, {"args", json::array({start})}}}));
  if (HasFatalFailure()) return;
  auto tagged = page_until(
      "const row = Array.from(document.querySelectorAll('[data-testid=\"project-row\"]')).find((r) => r.innerText.includes('Owned study'));"
      " return row && row.innerText.includes('Task Running') ? Array.from(document.querySelectorAll('[data-testid=\"project-row\"]'))"
      ".filter((r) => r.innerText.includes('Task Running')).length : null;");
  ASSERT_TRUE(tagged) << tagged.error().message();
  EXPECT_EQ(*tagged, 1) << "only the run's own project is marked";

  // Its page: the task-runs block holds the run under way.
  ASSERT_TRUE(click("//tr[@data-testid='project-row']//a[normalize-space()='Owned study']"));
  auto card = page_until(
      "const card = document.querySelector('[data-testid=\"task-runs-block\"] [data-testid=\"task-run-card\"]');"
      " return card && card.innerText.includes('In progress') ? card.innerText : null;");
  ASSERT_TRUE(card) << card.error().message();
  EXPECT_NE(card->get<std::string>().find("Task run in progress"), std::string::npos) << card->dump();
  const auto reads_before_end = run_list_reads();

  // The run ends: the success notice links to the run in the task-runs tab, the notification
  // reaches the session's service, and the block reads the runs again.
  play(json::array({{{"event", "pod/task"}, {"args", json::array({end})}}}));
  if (HasFatalFailure()) return;
  auto link = page_until(
      "const a = Array.from(document.querySelectorAll('a')).find((l) => l.textContent.trim() === 'View task run');"
      " return a && document.body.innerText.includes('Task run completed successfully.') ? a.getAttribute('href') : null;");
  ASSERT_TRUE(link) << link.error().message();
  EXPECT_EQ(*link, fmt::format("/projects/{}?selectedTab=task-runs&selectedTaskRun=remote-7", kProject));
  auto shown = notifications.wait_for(1, 20s);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Corvanta - Task Complete");
  EXPECT_EQ(shown[0].body, "Task is complete. View the results in the Task runs tab.");
  EXPECT_TRUE(eventually([&] { return run_list_reads() > reads_before_end; })) << "the block did not read the runs again";

  // A local run fails for a worker error: its abort text in the notice, in place of the success,
  // with "application logs" as the log folder's link.
  const json running = {{"in_progress", true}, {"project_id", kProject}};
  const json failed = {{"in_progress", false}, {"task_complete", false}, {"success", false}, {"error", "worker 3 exited"},
                       {"task_abort_reason", "WORKER_ERROR"}};
  play(json::array({{{"event", "modeller"}, {"args", json::array({running})}},
                    {{"event", "modeller"}, {"afterMs", 300}, {"args", json::array({failed})}}}));
  if (HasFatalFailure()) return;
  const std::string abort_text =
      "The task was stopped because of a system or data issue. Please check the application logs for more details, or contact "
      "support@corvanta.ai if this issue persists.";
  auto failure = wait_for_text(abort_text);
  ASSERT_TRUE(failure) << failure.error().message();
  // The link sits in the message itself (the button opens the log folder with the system opener).
  auto logs_link = session_->driver().execute(
      "const b = Array.from(document.querySelectorAll('button')).find((e) => e.textContent.trim() === 'application logs');"
      " return b ? b.parentElement.textContent : null;");
  ASSERT_TRUE(logs_link) << logs_link.error().message();
  EXPECT_EQ(*logs_link, abort_text) << "no \"application logs\" link in the abort text";
  EXPECT_EQ(session_->driver().execute("return document.body.innerText.includes('Task run completed successfully.');").value_or(json()), false)
      << "one run notice at a time";
  EXPECT_EQ(session_->driver().execute("return document.body.innerText.includes('worker 3 exited');").value_or(json()), false)
      << "the abort reason's text stands in place of the raw error";
  EXPECT_EQ(notifications.shown().size(), 1u) << "only a completed run notifies";
}

}  // namespace
}  // namespace corvanta::testing
