// Launch at login switched on at the first launch only, with a real settings file and a real
// autostart entry in a temporary HOME.
#include "desktop/first_launch.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/temp_dir.hpp"
#include "temp_home.hpp"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class FirstLaunchTest : public ::testing::Test {
 protected:
  Result<bool> call() { return desktop::set_auto_launch_if_first_launch(settings_, autostart_); }

  void write_settings(const std::string& text) { write_text(settings_, text); }

  // Stays ahead of settings_, which is built from its path: members are initialised in the order
  // they are declared.
  TempHome home_;
  log::Capture capture_;
  fs::path settings_ = home_.path() / ".config/ai.corvanta.test/orchestrator.cfg";
  platform::XdgAutostart autostart_{"ai.corvanta.test", "Corvanta", "/usr/bin/corvanta"};
};

TEST_F(FirstLaunchTest, FreshInstallSwitchesLaunchAtLoginOnOnce) {
  for (const char* fresh : {"true", "TRUE"}) {
    SCOPED_TRACE(fresh);
    // In the first round there is no entry yet, so disable() must also succeed with nothing to
    // remove.
    ASSERT_TRUE(autostart_.disable());
    write_settings(std::string("ORCHESTRATOR_PORT=29207\nIS_FRESH_INSTALL=") + fresh + "\n");
    EXPECT_EQ(call(), true);
    EXPECT_TRUE(autostart_.is_enabled());
    // The flag is now false and the keys come back in sorted order, although the port was written
    // first.
    EXPECT_EQ(read_text(settings_), "IS_FRESH_INSTALL=false\nORCHESTRATOR_PORT=29207\n");
    EXPECT_TRUE(capture_.contains("[INFO][desktop::main] Auto-launch enabled."));

    // With the entry removed by hand, a second call that wrongly switched it on again would show.
    ASSERT_TRUE(autostart_.disable());
    EXPECT_EQ(call(), false) << "the second launch leaves launch at login alone";
    EXPECT_FALSE(autostart_.is_enabled());
  }
}

TEST_F(FirstLaunchTest, AnyOtherValueIsNotAFirstLaunch) {
  // Only the spellings "true" and "TRUE" count as a first launch; "True", "1", an empty value and
  // a missing key all count as launched before.
  for (const char* text : {"ORCHESTRATOR_PORT=29207\n", "IS_FRESH_INSTALL=True\n", "IS_FRESH_INSTALL=false\n",
                           "IS_FRESH_INSTALL=1\n", "IS_FRESH_INSTALL=\n", "IS_FRESH_INSTALL=yes\n"}) {
    SCOPED_TRACE(text);
    capture_.clear();
    write_settings(text);
    EXPECT_EQ(call(), false);
    EXPECT_EQ(read_text(settings_), text) << "the file is not touched";
    EXPECT_FALSE(autostart_.is_enabled());
    EXPECT_TRUE(capture_.contains("[INFO][desktop::main] App has previously launched on this machine."));
  }
}

TEST_F(FirstLaunchTest, FailedSwitchAnswersFalseAndKeepsTheFileForTheNextTry) {
  write_settings("IS_FRESH_INSTALL=true\n");
  // A plain file at this path keeps the autostart folder from being made, so the entry cannot be
  // written. The flag is rewritten only after the switch succeeds, which is why it still reads
  // true below.
  write_text(home_.path() / ".config/autostart", "a file where the folder belongs");
  EXPECT_EQ(call(), false) << "launch at login is not on, so the answer must not say it is";
  EXPECT_EQ(read_text(settings_), "IS_FRESH_INSTALL=true\n");
  auto errors = capture_.messages("desktop::main");
  ASSERT_FALSE(errors.empty());
  EXPECT_THAT(errors.back(), HasSubstr("Failed to enable auto-launch: could not write "));
  EXPECT_FALSE(capture_.contains("Auto-launch enabled."));

  fs::remove(home_.path() / ".config/autostart");
  EXPECT_EQ(call(), true) << "the next call tries again";
  EXPECT_TRUE(autostart_.is_enabled());
}

TEST_F(FirstLaunchTest, MissingOrUnreadableSettingsReject) {
  // Without a path there is nothing to open, so this error differs from that of a path whose file
  // is missing.
  EXPECT_EQ(desktop::set_auto_launch_if_first_launch(std::nullopt, autostart_),
            std::unexpected(Error("Could not resolve configuration file path.")));
  // This test never writes the settings file, so the load fails before launch at login is touched.
  auto missing = call();
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("Unable to load config: unable to open file at " + settings_.string()));
  EXPECT_FALSE(autostart_.is_enabled());
}

// A settings file that cannot be written: launch at login is already on (its entry needs no
// write), and a file-size limit of one byte makes every other write fail.
TEST_F(FirstLaunchTest, UnwritableSettingsRejectAfterSwitchingOn) {
  write_settings("IS_FRESH_INSTALL=true\n");
  ASSERT_TRUE(autostart_.enable());
  Result<bool> answer;
  {
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error that the code can report.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be put back
    // without privileges.
    tiny.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The answer is only stored here and checked after the restore, since an ASSERT failing at
    // this point would leave the test with the one-byte limit still in force.
    answer = call();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
  }
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().message(), HasSubstr("Failed to write config: unable to write file at " + settings_.string()));
  EXPECT_TRUE(capture_.contains("Auto-launch enabled."));
  // The failed write must leave the old content whole: a file truncated and rewritten in place
  // could hold one byte at most under the limit.
  EXPECT_EQ(read_text(settings_), "IS_FRESH_INSTALL=true\n");
  EXPECT_EQ(call(), true) << "the next call switches it on again and records it";
  EXPECT_EQ(read_text(settings_), "IS_FRESH_INSTALL=false\n");
}

}  // namespace
}  // namespace corvanta::testing
