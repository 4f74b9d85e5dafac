// The system-information line: its pairs and their quoting, the first line at start, and the
// restatement into the new live file after a rotation, which restarts the 900 s period.
#include "jobs/system_info_log.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "base/runtime.hpp"
#include "build_settings.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::jobs::system_info_log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

// Checks the system-information line in three stages: the ordered pairs, their formatting into one
// line, and the task that writes it. The first cases call the building functions directly and
// compare whole results. The fixture's cases start the task, with virtual time driving the period
// and real log writes causing the rotation. They count messages in the capture and read the live
// file to see where a line went. Because the task runs on runtime threads, a case waits for it to
// sleep before moving the clock.
std::vector<std::string> keys(const Pairs& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.first);
  return out;
}

TEST(SystemInfo, ManagedModeHasEightPairsInOrder) {
  testing::TempDir dir;
  testing::VirtualClock clock;
  testing::RecordingAppHandle app(dir.path(), clock);
  app.manage(std::make_shared<orchestrator::ManagedOrchestratorId>(orchestrator::OrchestratorProcessUUID{"launch-7"}));

  const auto pairs = system_info(app, "15.3.0");
  EXPECT_EQ(keys(pairs), (std::vector<std::string>{"launch_id", "desktop_app_version", "sdk_version", "os", "os_version",
                                                   "arch", "hostname", "pid"}));
  EXPECT_THAT(pairs[0], Pair("launch_id", "launch-7"));
  EXPECT_THAT(pairs[1], Pair("desktop_app_version", std::string(build::app_version)));
  EXPECT_THAT(pairs[2], Pair("sdk_version", "15.3.0"));
  EXPECT_THAT(pairs[3], Pair("os", std::string(build::target_os)));
  EXPECT_THAT(pairs[4], Pair("os_version", os::os_version()));
  EXPECT_THAT(pairs[5], Pair("arch", std::string(os::architecture())));
  EXPECT_THAT(pairs[6], Pair("hostname", os::host_name()));
  EXPECT_THAT(pairs[7], Pair("pid", std::to_string(::getpid())));
}

// An unknown value drops its pair altogether instead of leaving it empty: without launch_id and
// sdk_version, six of the eight remain in the same order.
TEST(SystemInfo, UnmanagedWithoutALaunchIdLeavesThosePairsOut) {
  testing::TempDir dir;
  testing::VirtualClock clock;
  testing::RecordingAppHandle app(dir.path(), clock);
  EXPECT_EQ(keys(system_info(app, std::nullopt)),
            (std::vector<std::string>{"desktop_app_version", "os", "os_version", "arch", "hostname", "pid"}));
}

TEST(SystemInfo, TheLineQuotesOnlyEmptyValuesAndValuesWithWhiteSpace) {
  const std::pair<Pairs, std::string> table[] = {
      {{{"a", "1"}, {"b", "x-y"}}, "System Information: a=1 b=x-y"},
      {{{"hostname", "my host"}}, R"(System Information: hostname="my host")"},
      {{{"empty", ""}}, R"(System Information: empty="")"},
      {{{"v", "tab\there \"q\" back\\slash"}}, R"(System Information: v="tab\there \"q\" back\\slash")"},
      {{{"v", "line\nfeed\rcr"}}, R"(System Information: v="line\nfeed\rcr")"},
      {{{"v", "nbsp\u00a0here"}}, R"(System Information: v="nbsp\u{a0}here")"},
      {{{"v", "bell\x07only"}}, "System Information: v=bell\x07only"},  // no white space: unchanged
      {{{"v", "ctl\x01 and blank"}}, R"(System Information: v="ctl\u{1} and blank")"},
      {{}, "System Information:"},
  };
  for (const auto& [pairs, line] : table) EXPECT_EQ(system_info_line(pairs), line);
}

// A log with a small rotation limit in the application's log folder, a runtime for the task.
class Restating : public ::testing::Test {
 protected:
  // id_ is declared last but is a member, so it exists before this body runs.
  Restating() {
    app_.manage(id_);
    log::init(log::Options{.file = log::FileOptions{.dir = app_.paths().log, .max_bytes = 4000}, .to_stdout = false});
  }
  ~Restating() override {
    // The runtime stops first, since its jobs write to the log that the next line closes.
    runtime_->shutdown();
    log::shutdown();
  }

  // Counts in the capture and not in the file, so lines from before a rotation still count. The
  // warning about a missing log folder has the same target but another prefix, and is left out.
  std::size_t lines_written() const {
    const auto messages = logs_.messages(log_target);
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [](const std::string& m) { return m.starts_with("System Information: "); }));
  }
  std::string live() const { return testing::read_text(app_.paths().log / "Corvanta.log"); }
  // Real time, because the virtual clock cannot tell whether the runtime's threads have finished
  // what they were woken for.
  void settle() const { std::this_thread::sleep_for(50ms); }

  testing::TempDir dir_;
  std::shared_ptr<Runtime> runtime_ = std::make_shared<Runtime>(2, 1);
  // After the runtime: jobs still sleeping when a case ends go back to its executor with the clock.
  testing::VirtualClock clock_;
  testing::RecordingAppHandle app_{dir_.path(), clock_, runtime_};
  log::Capture logs_;
  // Kept here as well as in app_, so that a case can hold its lock while the log rotates.
  std::shared_ptr<orchestrator::ManagedOrchestratorId> id_ =
      std::make_shared<orchestrator::ManagedOrchestratorId>(orchestrator::OrchestratorProcessUUID{"launch-1"});
};

// In virtual seconds from the start: lines come at 0 and 900, the rotation at 1400 restates the
// line, the old schedule's tick at 1800 stays silent, and the fourth line comes at 1400 + 900 =
// 2300.
TEST_F(Restating, TheLineComesAtStartEvery900SecondsAndIntoTheNewFileAfterARotation) {
  start(app_, true);
  EXPECT_EQ(lines_written(), 1u);
  EXPECT_THAT(live(), HasSubstr("[desktop::system_info_log] System Information: "));
  EXPECT_THAT(live(), HasSubstr(" sdk_version=15.3.0 "));

  // The task must be asleep before the clock moves; a sleep begun after the advance would count
  // from the later time and miss the tick.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(900s);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(lines_written(), 2u) << "the periodic line";

  clock_.advance(500s);
  // Grow the log until it rotates: the line is restated into the new live file.
  auto rotated = [&] {
    return std::count_if(fs::directory_iterator(app_.paths().log), fs::directory_iterator(),
                         [](const auto& e) { return e.path().filename().string().starts_with("Corvanta_"); });
  };
  // The line that rotates is written with the orchestrator id's lock held, which building the
  // system information takes too: the restatement must not wait for it on this thread.
  {
    auto held = id_->lock();
    // Lines of 200 characters pass the 4000 bytes within about 20 rounds. The bound of 100 only
    // ends the loop if no rotation comes.
    for (int n = 0; n < 100 && rotated() == 0; ++n) log::info("desktop", "{}", std::string(200, 'x'));
  }
  ASSERT_EQ(rotated(), 1);
  // The restatement comes from another thread, so it is polled for up to 200 * 10 ms = 2 s of real
  // time.
  for (int n = 0; n < 200 && lines_written() < 3; ++n) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(lines_written(), 3u) << "restated once";
  EXPECT_THAT(live(), HasSubstr("System Information: ")) << "in the new live file";

  clock_.advance(400s);  // the old schedule's tick: nothing
  settle();
  EXPECT_EQ(lines_written(), 3u) << "the period restarted at the rotation";
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(500s);  // 900 s after the rotation
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  settle();
  EXPECT_EQ(lines_written(), 4u);
}

TEST_F(Restating, WithoutALogFolderOneWarningAndStillThePeriodicLine) {
  testing::RecordingAppHandle no_folder(dir_.path(), clock_, runtime_);
  const_cast<AppPaths&>(no_folder.paths()).log.clear();
  start(no_folder, false);
  // The exact list fixes order and number: the first line is written before the missing folder is
  // reported, and the report comes once.
  EXPECT_THAT(logs_.messages(log_target),
              ElementsAre(StartsWith("System Information: "),
                          StartsWith("Could not find the log directory, so log rotations will not restate the app's "
                                     "system information: ")));
  EXPECT_THAT(logs_.messages(log_target)[0], ::testing::Not(HasSubstr("sdk_version")));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(900s);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(lines_written(), 2u);
}

}  // namespace
}  // namespace corvanta::jobs::system_info_log
