// The scheduling and log-upload commands as the page reaches them: their run modes, argument
// keys and rejections through the shell's own reading, and the setup step bound to the live
// system-information log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/log.hpp"
#include "desktop/live_services.hpp"
#include "jobs/log_upload.hpp"
#include "jobs/system_info_log.hpp"
#include "jobs/task_scheduler.hpp"
#include "orchestrator/proxy.hpp"
#include "shell/call_router.hpp"
#include "shell/native_commands.hpp"
#include "shell_fixture.hpp"
#include "support/http_server.hpp"

namespace corvanta::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ShellTest;

// Sends each command through the real router and the table filled by add_native_commands, so
// argument reading and state look-up are tested along with the commands. The fixture manages no
// scheduler and no proxy configuration; a test adds what it needs, which lets it look at the
// rejection for missing state first.
class JobCommands : public ShellTest {
 protected:
  JobCommands() {
    add_native_commands(commands_);
    router_.commands = &commands_;
    router_.own_origin = "corvanta://localhost";
  }

  // Notes the number of answers before routing and waits for the next one, so it serves commands
  // that answer on this thread as well as those that answer from a task. Calls must be made one at
  // a time for that next answer to be the right one.
  Answer route(std::string command, json args = json::object()) {
    const auto before = answers_.count();
    router_.route(call(std::move(command), std::move(args)), app_);
    return *answers_.wait(before + 1);
  }

  // A complete set of arguments. Tests erase or replace a single key, so a rejection can be put
  // down to that key. The values "{}" and "[]" are texts that hold JSON, not JSON objects.
  static json recurring_args() {
    return {{"cron", "0 0 12 * * *"},      {"projectId", "p"},          {"templateVariables", "{}"},
            {"podIdentifiers", "[]"},      {"taskName", "t"},           {"scheduleId", "s"},
            {"taskDefinition", "{}"},      {"datasetFilters", "{}"}};
  }

  CommandTable commands_;
  CallRouter router_;
};

TEST_F(JobCommands, RunModes) {
  for (const char* name : {"schedule_ehr_token_refresh", "cancel_ehr_token_refresh", "add_recurring_job_to_schedule",
                           "add_single_run_job_to_schedule", "remove_job_from_schedule", "check_when_job_next_runs",
                           "upload_log_file"})
    EXPECT_EQ(commands_.runs(name), Runs::task) << name;
  EXPECT_EQ(commands_.runs("prepare_log_file_upload"), Runs::main);
}

TEST_F(JobCommands, SchedulingTakesItsArgumentsByKeyAndTheSchedulerAsState) {
  // The arguments are complete here, so the scheduler is the only thing lacking. This check has to
  // come before the manage call below.
  EXPECT_THAT(route("add_recurring_job_to_schedule", recurring_args()).error().message(),
              StartsWith("state not managed for field `scheduler` on command `add_recurring_job_to_schedule`"));
  app_.manage(std::make_shared<jobs::ManagedScheduler>());

  json without_name = recurring_args();
  without_name.erase("taskName");
  EXPECT_EQ(route("add_recurring_job_to_schedule", without_name).error(),
            "invalid args `taskName` for command `add_recurring_job_to_schedule`: the value is missing");
  // A number is not turned into text for a text argument.
  json numeric = recurring_args();
  numeric["cron"] = 5;
  EXPECT_THAT(route("add_recurring_job_to_schedule", numeric).error().message(),
              StartsWith("invalid args `cron` for command `add_recurring_job_to_schedule`: "));

  // The optional dates may be left out or null.
  json with_null = recurring_args();
  with_null["executeFromDate"] = nullptr;
  auto id = route("add_recurring_job_to_schedule", with_null);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(id->is_string());
  // The text form of a UUID: 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(id->get<std::string>().size(), 36u);
  // The job has to be still scheduled when its next run is asked for, so its removal comes
  // afterwards.
  auto next = route("check_when_job_next_runs", {{"scheduledJobId", *id}});
  ASSERT_TRUE(next) << next.error();
  EXPECT_THAT(next->get<std::string>(), HasSubstr(" +0000"));
  EXPECT_EQ(*route("remove_job_from_schedule", {{"scheduledJobId", *id}, {"reason", "test"}}), ordered_json("Job removed."));
  // "x" is a text and passes the argument reading; the command itself then rejects it, so the
  // message lacks the "invalid args" opening.
  EXPECT_THAT(route("remove_job_from_schedule", {{"scheduledJobId", "x"}, {"reason", "test"}}).error().message(),
              StartsWith("Invalid UUID: "));
  EXPECT_EQ(route("add_recurring_job_to_schedule", [] {
              json bad = recurring_args();
              bad["cron"] = "not a cron";
              return bad;
            }()).error(),
            "Unable to create job: ParseSchedule");
  // With a date in 2020 the time left to wait is negative. The call is rejected with the duration
  // error instead of running the job at once.
  EXPECT_EQ(route("add_single_run_job_to_schedule", [] {
              json past = recurring_args();
              past.erase("cron");
              past["executeAtDate"] = "2020-01-01T00:00:00Z";
              return past;
            }()).error(),
            "Source duration value is out of range for the target type");
}

TEST_F(JobCommands, TheEhrRefreshTakesAToken) {
  app_.manage(std::make_shared<jobs::ManagedScheduler>());
  EXPECT_THAT(route("schedule_ehr_token_refresh").error().message(),
              StartsWith("invalid args `token` for command `schedule_ehr_token_refresh`"));
  // An access token alone is not enough. The accepted call below adds refreshToken and expiresAt,
  // and shows that refreshToken may be null.
  EXPECT_THAT(route("schedule_ehr_token_refresh", {{"token", {{"accessToken", "a"}}}}).error().message(),
              StartsWith("invalid args `token` for command `schedule_ehr_token_refresh`"));
  // The expiry may carry an offset other than UTC: this one is 2098-12-31T23:00:00Z.
  auto id = route("schedule_ehr_token_refresh",
                  {{"token", {{"accessToken", "a"}, {"refreshToken", nullptr}, {"expiresAt", "2099-01-01T00:00:00+01:00"}}}});
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*route("cancel_ehr_token_refresh"), ordered_json(nullptr));
}

TEST_F(JobCommands, TheLogIsPreparedOnTheMainThreadAndUploadedFromATask) {
  app_.manage(std::make_shared<orchestrator::ManagedProxyConfig>());
  corvanta::testing::write_text(app_.paths().log / "Corvanta.log", "one line\n");
  // The answer is the size in bytes: "one line" is eight characters and the line break makes nine.
  EXPECT_EQ(*route("prepare_log_file_upload"), ordered_json(9));
  // Answers are numbered from 1. A command with run mode main answers on the thread that called
  // route.
  EXPECT_EQ(answers_.thread(1), std::this_thread::get_id());

  corvanta::testing::HttpServer server(
      [](const corvanta::testing::HttpRequest&) { return corvanta::testing::HttpResponse::text(204, ""); });
  // A form field must be a text, so the number 1 is rejected. This is the second answer, and the
  // request count below shows that it never reached the server.
  EXPECT_THAT(route("upload_log_file", {{"uploadUrl", server.url("/up")}, {"uploadFields", {{"k", 1}}}}).error().message(),
              StartsWith("invalid args `uploadFields` for command `upload_log_file`"));
  auto uploaded = route("upload_log_file", {{"uploadUrl", server.url("/up")}, {"uploadFields", {{"k", "v"}}}});
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_EQ(*uploaded, ordered_json(nullptr));
  // The third answer, after the preparation and the rejected upload.
  EXPECT_NE(answers_.thread(3), std::this_thread::get_id());
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_FALSE(fs::exists(app_.paths().log / "for-upload.log"));
}

TEST_F(JobCommands, SetupStartsTheSystemInformationLogThroughTheLiveStep) {
  auto services = desktop::live_services();
  ASSERT_TRUE(services.start_system_info_log);
  // Has to exist before the step runs, as it can only hold lines logged while it is in place.
  log::Capture logs;
  services.start_system_info_log(app_, true);
  const auto lines = logs.messages(jobs::system_info_log::log_target);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("System Information: desktop_app_version="));
  EXPECT_THAT(lines[0], HasSubstr(" sdk_version=15.3.0 "));
  log::shutdown();  // drops the rotation hook
}

}  // namespace
}  // namespace corvanta::shell
