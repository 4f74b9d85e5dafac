// A project's aggregate results tracker in the real window: the owner asks for the tracker with
// "Update and open" (the orchestrator stand-in writes it into the primary results folder), opens
// its folder in the default file browser (the recording handler), and the orchestrator's report
// event has the file uploaded to the storage stand-in in parts, then deleted.
#include <filesystem>

#include "real_window.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::testing {
namespace {

class ProjectResults : public RealWindow {
 protected:
  // The results folder opens in the recording handler.
  std::vector<std::string> recorded_types() const override { return {"inode/directory"}; }

  // The stand-in's record of report requests, written files and events.
  json reports() {
    auto seen = stand_in_->control("GET", "reports");
    return seen ? *seen : json::object();
  }
  json storage() {
    auto seen = server_->control("GET", "storage");
    return seen ? *seen : json::object();
  }
  template <typename Check>
  bool eventually(Check check, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }};

constexpr const char* kProtocol = "corvanta.GAScreeningProtocolAmethyst";

TEST_F(ProjectResults, UpdateAndOpenBuildsTheTrackerOpensItsFolderAndAReportEventUploadsItInParts) {
  // The owned project's task makes an aggregate report.
  json definitions = {{"results", json::array({{{"id", "def-1"},
                                                 {"name", "Screening"},
                                                 {"definition", {{"task", {{"protocol", {{"name", kProtocol}}}}}}}}})}};
  ASSERT_TRUE(server_->control("POST", "script",
                               {{"method", "GET"}, {"path", "/hub/api/projects/e2e-owned/task-definitions"}, {"status", 200}, {"body", definitions}}));
  ASSERT_TRUE(relaunch_with());
  sign_in();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([] { return log_file_text().find("Found orchestrator (") != std::string::npos; })) << log_file_text();

  ASSERT_TRUE(wait_for_text("Owned study"));
  ASSERT_TRUE(click("//tr[@data-testid='project-row']//a[normalize-space()='Owned study']"));
  // The button is enabled once the project itself (the user's right to run tasks) is read too.
  auto enabled = page_eventually(session_->driver(), R"(
    const tracker = document.querySelector('[data-testid="aggregate-results-tracker"]');
    const button = tracker && [...tracker.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Update and open');
    return !!button && !button.disabled;)");
  ASSERT_TRUE(enabled) << enabled.error().message();
  auto update = click("//section[@data-testid='aggregate-results-tracker']//button[normalize-space()='Update and open']");
  ASSERT_TRUE(update) << update.error().message();
  ASSERT_TRUE(wait_for_text("Save and close the Excel file before proceeding to ensure changes update successfully"));
  auto update_file = click("//div[@role='dialog']//button[normalize-space()='Update file']");
  ASSERT_TRUE(update_file) << update_file.error().message();
  ASSERT_TRUE(wait_for_text("Open aggregate results tracker"));
  ASSERT_TRUE(wait_for_text("Patient tracker updated"));

  // One request, with the session's user and a token (masked in the stand-in's record), for the
  // project's folders; the tracker is on disk.
  const json seen = reports();
  ASSERT_EQ(seen["requests"].size(), 1u) << seen.dump();
  const json& request = seen["requests"][0];
  EXPECT_EQ(request["projectId"], "e2e-owned");
  EXPECT_EQ(request["username"], "e2e-user");
  EXPECT_FALSE(request["token"].get<std::string>().empty());
  EXPECT_EQ(request["report_output_filename"], "Patient_tracker.xlsx");
  const std::string folder = request["report_output_path"].get<std::string>();
  EXPECT_TRUE(folder.ends_with("/task-results/e2e-owned/project-reports")) << folder;
  EXPECT_TRUE(request["to_merge_root_folder"].get<std::string>().ends_with("/task-results/e2e-owned/")) << request.dump();
  const fs::path report = fs::path(folder) / "Patient_tracker.xlsx";
  ASSERT_TRUE(fs::exists(report));
  EXPECT_EQ(log_file_text().find(std::string("\"token\":\"") + "ey"), std::string::npos) << "no access token in the log";

  // "Open results folder" hands the folder to the user's file browser.
  auto open_folder = click("//div[@role='dialog']//button[normalize-space()='Open results folder']");
  ASSERT_TRUE(open_folder) << open_folder.error().message();
  const auto opened = handler_->wait_for(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], folder);

  // The orchestrator reports the tracker for upload: the hub grants a multipart upload of 20-byte
  // parts, the file goes up in three, the hub finishes it, and the file is deleted.
  ASSERT_TRUE(server_->control("POST", "storage/grant", {{"kind", "multipart"}, {"chunkSize", 20}}));
  const std::string text = read_all(report);
  ASSERT_GT(text.size(), 40u);
  ASSERT_LE(text.size(), 60u);
  ASSERT_TRUE(stand_in_->control("POST", "reports/event",
                                 {{"kind", "success"},
                                  {"project_id", "e2e-owned"},
                                  {"upload_report_filepath", report.string()},
                                  {"dataset_name", "Site A"},
                                  {"delete_file_after_upload", true}}));
  ASSERT_TRUE(wait_for_text("Patient Tracker updated successfully"));
  json stored;
  ASSERT_TRUE(eventually([&] { return (stored = storage())["objects"].size() == 1; })) << stored.dump() << "\n" << log_file_text();
  const json& object = stored["objects"][0];
  EXPECT_EQ(object["objectType"], "Report");
  EXPECT_EQ(object["key"], "reports/e2e-owned/Site_A/Patient_tracker.xlsx");
  EXPECT_EQ(object["text"], text);
  ASSERT_EQ(stored["parts"].size(), 3u) << stored.dump();
  std::vector<int> sizes;
  for (const auto& part : stored["parts"]) sizes.push_back(part["size"].get<int>());
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{static_cast<int>(text.size()) - 40, 20, 20}));
  ASSERT_EQ(stored["grants"].size(), 1u);
  EXPECT_EQ(stored["grants"][0]["body"]["objectKey"], "Site_A/Patient_tracker.xlsx");
  EXPECT_EQ(stored["grants"][0]["body"]["storageAmount"], text.size());
  // The pre-signed requests carry no access token.
  for (const auto& r : requests_where("storage", [](const json&) { return true; }))
    EXPECT_FALSE(r["headers"].contains("authorization")) << r.dump();
  EXPECT_TRUE(eventually([&] { return !fs::exists(report); }, 10s));
  EXPECT_NE(log_file_text().find("Successfully deleted uploaded file: " + report.string()), std::string::npos);
}

}  // namespace
}  // namespace corvanta::testing
