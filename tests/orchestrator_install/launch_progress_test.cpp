/*
 * Pins the two outward forms of a launch progress payload: the JSON sent to the windows and the
 * text written to the log. One test builds a payload through each helper and compares its
 * serialised text; the other emits one and looks at the recorded event and the captured log.
 */
#include "orchestrator_update/launch_progress.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "support/recording_app_handle.hpp"

namespace corvanta::orchestrator_update {
namespace {

using nlohmann::json;
namespace lp = launch_progress;

struct Row {
  const char* moment;
  OrchestratorDownloadProgress payload;
  const char* expected;
};

TEST(LaunchProgress, PayloadOfEveryMoment) {
  // Downloads fill only 0 to 90 percent, rounded down: 250 of 1000 is 22.5, so 22, and 500 of 1000
  // is 45. Hashing uses the full 0 to 100, so 1 of 3 is 33. A total of zero counts as finished,
  // giving 90 or 100 instead of a division by zero. In the huge row, 2^58 times 90 would not fit
  // in 64 bits, yet the result must still be 45.
  const Row rows[] = {
      {"install begins", lp::begins("15.3.0", "x86_64"),
       R"({"progressPercentage":0,"totalBytesDownloaded":0,"totalBytes":0,"version":"15.3.0","architecture":"x86_64","error":null})"},
      {"per-file download", lp::per_file_download("15.3.0", "x86_64", 250, 1000),
       R"({"progressPercentage":22,"totalBytesDownloaded":250,"totalBytes":1000,"version":"15.3.0","architecture":"x86_64","error":null})"},
      {"per-file download of nothing", lp::per_file_download("15.3.0", "x86_64", 0, 0),
       R"({"progressPercentage":90,"totalBytesDownloaded":0,"totalBytes":0,"version":"15.3.0","architecture":"x86_64","error":null})"},
      {"hashing", lp::hashing("15.3.0", "aarch64", 1, 3),
       R"({"progressPercentage":33,"totalBytesDownloaded":1,"totalBytes":3,"version":"15.3.0","architecture":"aarch64","error":null,"stage":"checking"})"},
      {"hashing nothing", lp::hashing("15.3.0", "aarch64", 0, 0),
       R"({"progressPercentage":100,"totalBytesDownloaded":0,"totalBytes":0,"version":"15.3.0","architecture":"aarch64","error":null,"stage":"checking"})"},
      {"archive half there", lp::archive_download("15.3.0", "x86_64", 500, 1000),
       R"({"progressPercentage":45,"totalBytesDownloaded":500,"totalBytes":1000,"version":"15.3.0","architecture":"x86_64","error":null})"},
      {"archive with huge sizes", lp::archive_download("15.3.0", "x86_64", 1ull << 58, 1ull << 59),
       R"({"progressPercentage":45,"totalBytesDownloaded":288230376151711744,"totalBytes":576460752303423488,"version":"15.3.0","architecture":"x86_64","error":null})"},
      {"installed", lp::installed("15.3.0", "x86_64"),
       R"({"progressPercentage":100,"totalBytesDownloaded":0,"totalBytes":0,"version":"15.3.0","architecture":"x86_64","error":null})"},
      {"failed", lp::failed("15.3.0", "x86_64", "Orchestrator download failed verification: bad hash"),
       R"({"progressPercentage":0,"totalBytesDownloaded":0,"totalBytes":0,"version":"15.3.0","architecture":"x86_64","error":"Orchestrator download failed verification: bad hash"})"},
  };
  for (const auto& row : rows) {
    // The comparison is on text, so key order counts, and "stage" must be absent, not null,
    // outside hashing.
    EXPECT_EQ(row.payload.to_json().dump(), row.expected) << row.moment;
  }
}

TEST(LaunchProgress, EmittedToEveryWindowAndLoggedInDebugForm) {
  testing::TempDir dir;
  testing::RecordingAppHandle app(dir.path(), system_clock());
  // The capture has to exist before the emit for the log line to be caught.
  log::Capture capture;
  emit_launch_progress_payload(app, lp::hashing("15.3.0", "x86_64", 5, 10));
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "");
  EXPECT_EQ(events[0].event, "LAUNCH_PROGRESS");
  EXPECT_EQ(events[0].payload.at("stage"), "checking");
  // The log form has its own spelling, with snake_case names and None or Some where the JSON has
  // camelCase and null, so a renamed field has to be followed in both places.
  EXPECT_TRUE(capture.contains(
      "Emitted launch progress event: OrchestratorDownloadProgress { progress_percentage: 50, "
      "total_bytes_downloaded: 5, total_bytes: 10, version: \"15.3.0\", architecture: \"x86_64\", error: None, "
      "stage: Some(\"checking\") }"));
}

}  // namespace
}  // namespace corvanta::orchestrator_update
