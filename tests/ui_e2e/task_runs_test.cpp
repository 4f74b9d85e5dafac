// The project's Task runs tab in the real window, as a new user uses it: a draft run started on
// the orchestrator stand-in (through the fake orchestrator) with its live progress, a run that
// fails, a run cancelled while it runs; and a weekly schedule handed to the program's own job
// scheduler, changed and deleted again.
#include <ctime>
#include <map>

#include "real_window.hpp"

namespace corvanta::testing {
namespace {

#define ASSERT_OK(expr)                                              \
  do {                                                               \
    auto ok_ = (expr);                                               \
    ASSERT_TRUE(ok_) << #expr << ": " << ok_.error().message();     \
  } while (0)

constexpr const char* kMapping = "hubScheduleIdtoTaskScheduleIdMapping";

// The next Wednesday at hh:mm in local time, after now, as the scheduler writes it (RFC 2822, UTC).
std::string next_wednesday_at(int hour, int minute) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  for (int days = 0; days <= 7; ++days) {
    std::tm candidate = local;
    candidate.tm_mday += days;
    candidate.tm_hour = hour;
    candidate.tm_min = minute;
    candidate.tm_sec = 0;
    candidate.tm_isdst = -1;
    const std::time_t at = std::mktime(&candidate);
    std::tm check{};
    localtime_r(&at, &check);
    if (check.tm_wday == 3 && at > now) {
      std::tm utc{};
      gmtime_r(&at, &utc);
      char text[64];
      std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
      // The scheduler writes the day of month without a leading zero.
      std::string out = text;
      if (out[5] == '0') out.erase(5, 1);
      return out;
    }
  }
  return {};
}

class TaskRuns : public RealWindow {
 protected:
  void SetUp() override {
    RealWindow::SetUp();
    if (HasFatalFailure()) return;
    auto flags = server_->control("POST", "flags", {{"enableCancellingTasks", {{"value", true}}}, {"cancelTaskButtonConfig", {{"value", "red"}}}});
    ASSERT_TRUE(flags) << flags.error().message();
    before_sign_in();
    if (HasFatalFailure()) return;
    sign_in();
    if (HasFatalFailure()) return;
    ASSERT_OK(relaunch_with());
    ASSERT_TRUE(eventually([] { return log_file_text().find("Orchestrator ready ") != std::string::npos; }, 60s)) << log_file_text();
    // Inside the page, as its own links do: the orchestrator's connection stays as it is.
    auto moved = session_->driver().execute(
        "history.pushState({}, '', '/projects/e2e-runs?selectedTab=task-runs'); window.dispatchEvent(new PopStateEvent('popstate'));"
        "return true;");
    ASSERT_TRUE(moved) << moved.error().message();
    ASSERT_OK(wait_for_text("Runs study"));
    // The one finished run is selected once the runs are read.
    ASSERT_OK(wait_for_name("First run"));
  }

  virtual void before_sign_in() {}

  // A click as the user's; when something lies over the element (a toast sliding in), the
  // element's own click.
  Status press(const std::string& xpath) {
    // Once it is there and has stopped moving (a section opening slides it down).
    auto settled = page_eventually(session_->driver(),
                                   "const el = document.evaluate(" + json(xpath).dump() + ", document, null, 9, null).singleNodeValue;"
                                   "if (!el) return false; const r = JSON.stringify(el.getBoundingClientRect());"
                                   "const last = window.__lastRect; window.__lastRect = r; return last === r;",
                                   20s);
    (void)settled;
    if (click(xpath)) return {};
    auto clicked = session_->driver().execute(
        "const el = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue; if (!el) return false;"
        "el.scrollIntoView({block: 'center'}); el.click(); return true;",
        json::array({xpath}));
    if (clicked && *clicked == json(true)) return {};
    auto form = session_->driver().execute(
        "const f = document.querySelector('[data-testid=\"schedule-form\"]'); const m = document.querySelector('section[aria-label=\"Selected task run\"]');"
        "return (f ? f.outerHTML.slice(0, 3000) : 'no form') + ' | ' + (m ? m.innerText : 'no main');");
    return failf("nothing to click at {}; the page: {}", xpath, form ? form->dump() : form.error().message());
  }
  // Waits until the button is enabled, then presses it.
  Status press_when_enabled(const std::string& xpath, std::chrono::milliseconds timeout = 30s) {
    auto enabled = page_eventually(session_->driver(),
                                   "const el = document.evaluate(" + json(xpath).dump() + ", document, null, 9, null).singleNodeValue;"
                                   "return !!el && !el.disabled;",
                                   timeout);
    (void)enabled;
    return press(xpath);
  }
  // Picks an option of the native select under `label`.
  Status choose(const std::string& label, const std::string& value) {
    const auto select = fmt::format("//label[normalize-space()='{}']/following-sibling::div//select", label);
    const auto find = "document.evaluate(" + json(select).dump() + ", document, null, 9, null).singleNodeValue";
    // Enabled, and no longer moving.
    auto ready = page_eventually(session_->driver(),
                                 "const el = " + find + "; if (!el || el.disabled) return false;"
                                 "const r = JSON.stringify(el.getBoundingClientRect()); const last = window.__lastSelectRect;"
                                 "window.__lastSelectRect = r; return last === r;",
                                 20s);
    if (!ready) return failf("the select \"{}\" never became usable", label);
    // A section still sliding open can swallow the first pick: pick again until it is taken. The
    // select is brought to the middle first: at the window's bottom edge a toast can cover it.
    for (int attempt = 0; attempt < 10; ++attempt) {
      (void)session_->driver().execute("const el = " + find + "; if (el) el.scrollIntoView({block: 'center'}); return true;");
      if (auto picked = press(fmt::format("{}/option[@value='{}']", select, value)); !picked) return picked;
      auto chosen = page_eventually(session_->driver(), "const el = " + find + "; return !!el && el.value === " + json(value).dump() + ";", 1s);
      if (chosen) return {};
    }
    return failf("the select \"{}\" did not take {}", label, value);
  }
  Status wait_for_name(const std::string& name) {
    auto seen = page_eventually(session_->driver(),
                                "const h = document.querySelector('[data-testid=\"run-name\"]'); return !!h && h.textContent === " + json(name).dump() + ";", 40s);
    if (seen) return {};
    auto shown = session_->driver().execute("const h = document.querySelector('[data-testid=\"run-name\"]'); return h ? h.textContent : null;");
    return failf("the selected run is never \"{}\"; it is {}", name, shown ? shown->dump() : shown.error().message());
  }
  // Waits until the selected run's chips hold `text`.
  Status wait_for_chip(const std::string& text) {
    auto seen = page_eventually(
        session_->driver(),
        "const c = document.querySelector('[data-testid=\"run-chips\"]'); return !!c && c.textContent.includes(" + json(text).dump() + ");", 40s);
    if (seen) return {};
    auto shown = session_->driver().execute("const c = document.querySelector('[data-testid=\"run-chips\"]'); return c ? c.textContent : null;");
    return failf("the chips never held \"{}\"; they are {}", text, shown ? shown->dump() : shown.error().message());
  }
  Status plays(json outcome, json upcoming) {
    if (auto set = stand_in_->control("POST", "task-runs/on-modeller", outcome); !set) return std::unexpected(set.error());
    if (auto set = server_->control("POST", "task-runs-tab/upcoming", {{"projectId", "e2e-runs"}, {"run", upcoming}}); !set)
      return std::unexpected(set.error());
    return {};
  }
  // Types `text` into the editor of a template variable, as a user does (select all, delete, type).
  Status set_parameter(const std::string& variable, const std::string& text) {
    const auto css = fmt::format("[data-testid=\"run-config-parameters\"] [data-variable=\"{}\"] input", variable);
    auto ready = page_eventually(session_->driver(), "const el = document.querySelector(" + json(css).dump() + "); return !!el && !el.disabled;", 20s);
    if (!ready) return failf("the editor of {} never became usable", variable);
    auto field = session_->driver().command("POST", "/element", {{"using", "css selector"}, {"value", css}});
    if (!field) return std::unexpected(field.error());
    const auto element = field->begin().value().get<std::string>();
    for (const auto* keys : {"\uE009a\uE000\uE003", text.c_str()})
      if (auto typed = session_->driver().command("POST", "/element/" + element + "/value", {{"text", keys}}); !typed) return std::unexpected(typed.error());
    auto taken = page_eventually(session_->driver(), "const el = document.querySelector(" + json(css).dump() + "); return !!el && el.value === " + json(text).dump() + ";", 10s);
    if (!taken) return failf("the editor of {} does not hold {}", variable, text);
    return {};
  }
  // A new draft, run on the dataset chosen by its card's name (when given; else the one selected)
  // with the given parameter values.
  void start_new_run(const std::string& dataset_name = {}, const std::string& dataset_id = {}, const std::map<std::string, std::string>& parameters = {}) {
    ASSERT_OK(press("//nav[@aria-label='Task runs and schedules']//button[normalize-space()='New']"));
    ASSERT_OK(wait_for_chip("Draft"));
    ASSERT_OK(wait_for_text("Scans"));
    if (!dataset_name.empty()) {
      ASSERT_OK(press(fmt::format("//div[@data-testid='run-config-datasets']//label[normalize-space()='{}']", dataset_name)));
      auto chosen = page_eventually(session_->driver(),
                                    "const r = document.querySelector('[data-testid=\"run-config-datasets\"]');"
                                    "const picked = r ? [...r.querySelectorAll('input[type=radio]')].filter((i) => i.checked).map((i) => i.dataset.testid) : [];"
                                    "return picked.length === 1 && picked[0] === " +
                                        json("dataset-choice-e2e-user/" + dataset_id).dump() + ";",
                                    20s);
      ASSERT_TRUE(chosen) << "the card of " << dataset_name << " was not the one chosen: " << chosen.error().message();
    }
    for (const auto& [variable, text] : parameters) ASSERT_OK(set_parameter(variable, text));
    ASSERT_OK(press_when_enabled("//header[@data-testid='run-header']//button[normalize-space()='Run task']"));
  }
  std::size_t modeller_starts() {
    auto events = stand_in_->requests("event");
    std::size_t n = 0;
    if (events)
      for (const auto& e : *events) n += e.value("event", "") == "modeller";
    return n;
  }
  // The job the page mapped for a schedule ("" while none).
  std::string mapped_job(const std::string& schedule) {
    auto value = session_->driver().execute("const m = JSON.parse(sessionStorage.getItem(arguments[0]) || '{}'); return m[arguments[1]] || '';",
                                            json::array({kMapping, schedule}));
    return value && value->is_string() ? value->get<std::string>() : std::string();
  }
  json next_run_of(const std::string& job) {
    auto answer = session_->invoke("check_when_job_next_runs", {{"scheduledJobId", job}});
    return answer ? *answer : json{{"err", answer.error().message()}};
  }
  // A removed job is unknown to the scheduler, or has no next run.
  bool gone(const std::string& job) {
    auto next = next_run_of(job);
    return next.contains("err") || next == json({{"ok", "No next tick."}});
  }
  json hub_side() {
    auto seen = server_->control("GET", "task-runs-tab");
    return seen ? *seen : json::object();
  }
};

TEST_F(TaskRuns, ANewRunShowsItsProgressAndSucceedsAFailingOneShowsItsAlertARunningOneIsCancelled) {
  // (1) A run that completes: live progress, then the hub's run is selected with its activity.
  ASSERT_OK(plays({{"outcome", "complete"}, {"taskId", "task-ok"}, {"stepMs", 1500}}, {{"id", "task-ok"}, {"name", "Counted run"}, {"status", "Complete"}}));
  // The draft starts on the first linked dataset; the user picks the other one's card.
  ASSERT_NO_FATAL_FAILURE(start_new_run("Notes", "e2e-notes", {{"epochs", "12"}}));
  ASSERT_OK(wait_for_chip("In progress"));
  ASSERT_OK(wait_for_text("Counting records"));
  ASSERT_OK(wait_for_name("Counted run"));
  ASSERT_OK(wait_for_chip("Success"));
  ASSERT_OK(wait_for_text("Task complete: All records counted"));
  ASSERT_OK(wait_for_text("Task started"));
  EXPECT_EQ(modeller_starts(), 1u);
  {
    const auto sent = stand_in_->requests("event");
    ASSERT_TRUE(sent);
    json modeller;
    for (const auto& e : *sent)
      if (e.value("event", "") == "modeller") modeller = e;
    // The chosen dataset, and only it, and the project went with the start.
    EXPECT_NE(modeller.dump().find("e2e-user/e2e-notes"), std::string::npos) << modeller.dump();
    EXPECT_EQ(modeller.dump().find("e2e-scans"), std::string::npos) << modeller.dump();
    // The value typed in the parameter's editor, not its default.
    EXPECT_NE(modeller.dump().find("\"epochs\":12"), std::string::npos) << modeller.dump();
    EXPECT_NE(modeller.dump().find("e2e-runs"), std::string::npos) << modeller.dump();
  }
  // The hub was asked for the run before the list was read again.
  const auto reads = hub_side()["runReads"];
  EXPECT_GE(reads.size(), 1u) << reads.dump();
  EXPECT_LE(reads.size(), 5u) << reads.dump();

  // (2) A run that fails: its alert carries the orchestrator's error.
  ASSERT_OK(plays({{"outcome", "failed"}, {"taskId", "task-bad"}, {"error", "The data could not be read"}, {"stepMs", 300}},
                    {{"id", "task-bad"}, {"name", "Broken run"}, {"status", "Failed"}}));
  ASSERT_NO_FATAL_FAILURE(start_new_run());
  ASSERT_OK(wait_for_name("Broken run"));
  ASSERT_OK(wait_for_chip("Failed"));
  auto alert = page_eventually(session_->driver(),
                               "const a = document.querySelector('[data-testid=\"run-status-alert\"]'); return a ? a.textContent : null;", 30s);
  ASSERT_TRUE(alert) << alert.error().message();
  EXPECT_NE(alert->get<std::string>().find("The data could not be read"), std::string::npos) << alert->dump();

  // (3) A run that goes on until it is cancelled.
  ASSERT_OK(plays({{"outcome", "started"}, {"taskId", "task-long"}, {"stepMs", 200}}, {{"id", "task-long"}, {"name", "Stopped run"}, {"status", "Cancelled"}}));
  ASSERT_NO_FATAL_FAILURE(start_new_run());
  ASSERT_OK(wait_for_chip("In progress"));
  // Enabled once the run's task id is known.
  ASSERT_OK(press_when_enabled("//header[@data-testid='run-header']//button[normalize-space()='Cancel task']"));
  ASSERT_OK(wait_for_text("Cancelling this task will stop the task run immediately."));
  ASSERT_OK(press("//div[@role='dialog']//button[normalize-space()='Cancel task']"));
  ASSERT_OK(wait_for_name("Stopped run"));
  ASSERT_OK(wait_for_chip("Cancelled"));
  const auto cancels = stand_in_->requests("http");
  ASSERT_TRUE(cancels);
  std::size_t posted = 0;
  for (const auto& r : *cancels) posted += r.value("path", "") == "/modeller/cancel" && r.value("method", "") == "POST";
  EXPECT_EQ(posted, 1u);
  // The dialog closed once the run had ended.
  auto dialog = session_->driver().execute("return !!document.querySelector('[role=\"dialog\"]');");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(*dialog, false);
  EXPECT_EQ(modeller_starts(), 3u);
}

TEST_F(TaskRuns, AWeeklyScheduleIsHandedToTheSchedulerReplacedWhenEditedAndRemovedWhenDeleted) {
  ASSERT_OK(press("//nav[@aria-label='Task runs and schedules']//button[normalize-space()='New']"));
  ASSERT_OK(wait_for_chip("Draft"));
  ASSERT_OK(press("//button[normalize-space()='Schedule repeat']"));
  ASSERT_OK(press("//button[normalize-space()='Weekly']"));
  ASSERT_OK(choose("Every", "WED"));
  ASSERT_OK(choose("Time", "09:30"));
  ASSERT_OK(press_when_enabled("//header[@data-testid='run-header']//button[normalize-space()='Schedule task']"));
  ASSERT_OK(wait_for_text("Scheduled task created successfully"));

  json changes;
  ASSERT_TRUE(eventually([&] { return !(changes = hub_side()["scheduleChanges"]).empty(); }, 20s));
  ASSERT_EQ(changes[0]["method"], "POST") << changes.dump();
  EXPECT_EQ(changes[0]["body"]["cronExpression"], "0 30 9 ? * WED") << changes.dump();
  EXPECT_FALSE(changes[0]["body"].contains("runUntil")) << changes.dump();
  EXPECT_EQ(changes[0]["body"]["installationUuid"], "stand-in-installation") << changes.dump();

  // The reconciliation handed it to the program's scheduler.
  std::string job;
  ASSERT_TRUE(eventually([&] { return !(job = mapped_job("e2e-schedule-1")).empty(); }, 30s)) << log_file_text();
  auto next = next_run_of(job);
  EXPECT_EQ(next, json({{"ok", next_wednesday_at(9, 30)}})) << next.dump();
  ASSERT_OK(wait_for_text("Scheduled to run at 09:30 every Wednesday from"));

  // Editing replaces the job.
  ASSERT_OK(press("//button[normalize-space()='Edit schedule']"));
  ASSERT_OK(choose("Time", "10:00"));
  ASSERT_OK(press_when_enabled("//header[@data-testid='run-header']//button[normalize-space()='Update scheduled task']"));
  ASSERT_OK(wait_for_text("Schedule has been updated successfully"));
  std::string replaced;
  ASSERT_TRUE(eventually([&] { return !(replaced = mapped_job("e2e-schedule-1")).empty() && replaced != job; }, 30s)) << log_file_text();
  EXPECT_TRUE(gone(job)) << next_run_of(job).dump();
  EXPECT_EQ(next_run_of(replaced), json({{"ok", next_wednesday_at(10, 0)}}));
  changes = hub_side()["scheduleChanges"];
  ASSERT_EQ(changes.size(), 2u) << changes.dump();
  EXPECT_EQ(changes[1]["method"], "PATCH");
  EXPECT_EQ(changes[1]["body"]["cronExpression"], "0 0 10 ? * WED");
  EXPECT_EQ(count(log_file_text(), "User removed schedule."), 1u);

  // Deleting removes it.
  ASSERT_OK(press("//button[@aria-label='Schedule actions']"));
  ASSERT_OK(press("//li[@role='menuitem'][normalize-space()='Delete scheduled run']"));
  ASSERT_OK(press("//div[@role='dialog']//button[normalize-space()='Yes, delete scheduled task']"));
  ASSERT_TRUE(eventually([&] { return mapped_job("e2e-schedule-1").empty(); }, 30s)) << log_file_text();
  EXPECT_TRUE(gone(replaced)) << next_run_of(replaced).dump();
  EXPECT_TRUE(hub_side()["schedules"].empty());
}

// The hub lists this computer's schedules when the user signs in: a one-shot run shortly ahead
// and a weekly one.
class ScheduledRuns : public TaskRuns {
 protected:
  static constexpr int kAheadSeconds = 50;
  void before_sign_in() override {
    const auto at = std::chrono::system_clock::now() + std::chrono::seconds(kAheadSeconds);
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char run_from[32];
    std::strftime(run_from, sizeof run_from, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    const json pods = json::array({{{"podIdentifier", "e2e-user/e2e-scans"}, {"podOwner", "e2e-user"}, {"name", "e2e-scans"}}});
    const json schedules = json::array({
        {{"id", "e2e-once"}, {"projectId", "e2e-runs"}, {"name", "Soon"}, {"targetPods", pods}, {"taskVariables", {{"epochs", 4}}},
         {"installationUuid", "stand-in-installation"}, {"runFrom", run_from}},
        {{"id", "e2e-weekly"}, {"projectId", "e2e-runs"}, {"name", "Mondays"}, {"targetPods", pods}, {"taskVariables", {{"epochs", 5}}},
         {"installationUuid", "stand-in-installation"}, {"cronExpression", "0 0 3 ? * MON"}, {"runFrom", "2026-01-05T03:00:00.000Z"}},
        // Another computer's: never handed over here.
        {{"id", "e2e-elsewhere"}, {"projectId", "e2e-runs"}, {"name", "Elsewhere"}, {"targetPods", pods}, {"taskVariables", json::object()},
         {"installationUuid", "another-installation"}, {"cronExpression", "0 0 4 ? * TUE"}, {"runFrom", "2026-01-05T04:00:00.000Z"}},
    });
    auto seeded = server_->control("POST", "task-runs-tab/schedules", {{"schedules", schedules}});
    ASSERT_TRUE(seeded) << seeded.error().message();
  }
};

TEST_F(ScheduledRuns, AOneShotScheduleFiresAndStartsItsRunAndSigningOutLeavesNoJob) {
  std::string once;
  std::string weekly;
  ASSERT_TRUE(eventually([&] { return !(once = mapped_job("e2e-once")).empty() && !(weekly = mapped_job("e2e-weekly")).empty(); }, 40s))
      << log_file_text();
  EXPECT_TRUE(mapped_job("e2e-elsewhere").empty());

  // It fires and starts the run with the schedule's values on its dataset.
  ASSERT_TRUE(eventually([&] { return modeller_starts() == 1; }, std::chrono::seconds(kAheadSeconds + 30))) << log_file_text();
  const auto sent = stand_in_->requests("event");
  ASSERT_TRUE(sent);
  json modeller;
  for (const auto& e : *sent)
    if (e.value("event", "") == "modeller") modeller = e;
  const auto text = modeller.dump();
  EXPECT_NE(text.find("e2e-user/e2e-scans"), std::string::npos) << text;
  EXPECT_NE(text.find("e2e-runs"), std::string::npos) << text;
  EXPECT_NE(log_file_text().find("Starting scheduled task (e2e-once)."), std::string::npos);

  // Signing out withdraws every job.
  ASSERT_OK(press("//nav[@aria-label='Main']//*[normalize-space()='Sign out']"));
  ASSERT_TRUE(eventually([&] { return gone(weekly) && gone(once); }, 30s)) << next_run_of(weekly).dump() << log_file_text();
  EXPECT_TRUE(mapped_job("e2e-weekly").empty());
}

}  // namespace
}  // namespace corvanta::testing
