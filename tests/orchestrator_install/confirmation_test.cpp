#include "base/fs_util.hpp"
#include "orchestrator_update/confirmation.hpp"

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator_install/published_fake.hpp"
#include "orchestrator_update/update_driver.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using testing::PublishedFake;
using testing::TempDir;
using testing::write_text;
using testing::read_text;

class Confirming : public testing::UpdateDriver {
 protected:
  // The process check is passed as a callback, so an exit can be told apart from a health endpoint
  // that merely fails. The fake must outlive the call, as the lambda holds a reference to it.
  Confirmation confirm(PublishedFake& fake, const std::string& expected) {
    return drive(confirm_new_version([&fake]() -> Result<bool> { return fake.exited(); },
                                     SemVer::parse(expected).value(), clock, runtime.blocking_pool()));
  }
  std::chrono::seconds waited() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start);
  }

  // Taken when the fixture is built, after the base class has set up its clock, so waited() counts
  // all virtual time the test has used.
  Clock::steady::time_point start = clock.now();
};

// Versions must match exactly: build metadata or a leading v makes a wrong version, reported as
// the text the server sent. A 500 does not decide anything, so 500,500,200 still ends in
// Confirmed.
TEST_F(Confirming, TheFirstSuccessfulHealthAnswerDecides) {
  struct Case {
    const char* conf;
    const char* expected;
    std::string outcome;
  } cases[] = {
      {"FAKE_ORCH_VERSION=1.2.3", "1.2.3", "Confirmed"},
      {"FAKE_ORCH_VERSION=1.2.3+build5", "1.2.3", R"(WrongVersion(Some("1.2.3+build5")))"},
      {"FAKE_ORCH_VERSION=v1.2.3", "1.2.3", R"(WrongVersion(Some("v1.2.3")))"},
      {"FAKE_ORCH_VERSION=15.5.0", "15.4.0", R"(WrongVersion(Some("15.5.0")))"},
      {"FAKE_ORCH_HEALTH=500,500,200\nFAKE_ORCH_VERSION=15.4.0", "15.4.0", "Confirmed"},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder and process; the fake is declared second and so is destroyed
    // before its folder.
    TempDir here;
    PublishedFake fake(here, c.conf, {});
    EXPECT_EQ(debug_string(confirm(fake, c.expected)), c.outcome) << c.conf;
  }
}

TEST_F(Confirming, MigratingKeepsItWaitingBeyondTheDeadline) {
  std::string script;
  for (int i = 0; i < 200; ++i) script += "migrating,";  // 400 s of migrating answers
  PublishedFake fake(dir, "FAKE_ORCH_HEALTH=" + script + "200\nFAKE_ORCH_VERSION=15.4.0", {});
  EXPECT_EQ(debug_string(confirm(fake, "15.4.0")), "Confirmed");
  // The first poll comes at 0 s and the polls are 2 s apart, so the 201st answer, the 200, arrives
  // at 200 * 2 = 400 s, well past the 300 s at which other answers time out.
  EXPECT_EQ(waited(), std::chrono::seconds(400));
}

TEST_F(Confirming, AnyOtherAnswerTimesOutAfterTheDeadline) {
  PublishedFake fake(dir, "FAKE_ORCH_HEALTH=500", {});
  EXPECT_EQ(debug_string(confirm(fake, "15.4.0")), "TimedOut");
  EXPECT_EQ(waited(), std::chrono::seconds(300));
}

TEST_F(Confirming, AProcessThatEndsIsSeenAtTheNextCheck) {
  PublishedFake fake(dir, "FAKE_ORCH_HEALTH=500\nFAKE_ORCH_EXIT_AFTER_MS=0", {});
  // The process ends in real time, which the virtual clock cannot hurry, so wait here for the
  // exit. Otherwise the first check might still find it running and waited() would not be zero.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !fake.exited() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(debug_string(confirm(fake, "15.4.0")), "Exited");
  EXPECT_EQ(waited(), std::chrono::seconds(0));
}

class Marker : public ::testing::Test {
 protected:
  fs::path marker() const { return dir.path() / "orchestrator_unconfirmed.json"; }
  void install(const std::string& folder, const std::string& version) {
    write_text(dir.path() / folder / "VERSION", version);
  }
  testing::VirtualClock clock;
  TempDir dir;
  log::Capture logs;
};

TEST_F(Marker, IsWrittenAsCompactJsonAndCleared) {
  ASSERT_TRUE(mark_unconfirmed(dir.path(), SemVer::parse("15.4.0-rc.1").value()));
  EXPECT_EQ(read_text(marker()), R"({"version":"15.4.0-rc.1"})");
  // The marker must be the folder's only entry, which also rules out a leftover from writing it.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "orchestrator_unconfirmed.json") << "no temporary left behind";
  clear_unconfirmed(dir.path());
  EXPECT_FALSE(fs::exists(marker()));
  clear_unconfirmed(dir.path());  // a missing marker is fine
  EXPECT_TRUE(logs.messages(confirmation_log_target).empty());
}

// Without a marker the previous install is not a sign of trouble: the call succeeds with no
// version and leaves the folder alone.
TEST_F(Marker, NoMarkerTouchesNothing) {
  install("orchestrator.previous", "15.3.0");
  auto undone = undo_unconfirmed_install(dir.path(), clock);
  ASSERT_TRUE(undone);
  EXPECT_FALSE(undone->has_value());
  EXPECT_TRUE(fs::exists(dir.path() / "orchestrator.previous"));
}

TEST_F(Marker, ALeftoverMarkerPutsThePreviousInstallBack) {
  install("orchestrator", "15.4.0");
  install("orchestrator.previous", "15.3.0");
  ASSERT_TRUE(mark_unconfirmed(dir.path(), SemVer::parse("15.4.0").value()));
  auto undone = undo_unconfirmed_install(dir.path(), clock);
  ASSERT_TRUE(undone) << undone.error().message();
  // The version returned is the one undone, read from the marker, not the one put back.
  EXPECT_EQ(undone->value().to_string(), "15.4.0");
  EXPECT_EQ(read_text(dir.path() / "orchestrator" / "VERSION"), "15.3.0");
  EXPECT_FALSE(fs::exists(marker()));
}

// With nothing to go back to, the unconfirmed 15.4.0 stays in place, and the marker is dropped.
TEST_F(Marker, WithoutAPreviousInstallOnlyTheMarkerGoes) {
  install("orchestrator", "15.4.0");
  ASSERT_TRUE(mark_unconfirmed(dir.path(), SemVer::parse("15.4.0").value()));
  auto undone = undo_unconfirmed_install(dir.path(), clock);
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->value().to_string(), "15.4.0");
  EXPECT_EQ(read_text(dir.path() / "orchestrator" / "VERSION"), "15.4.0");
  EXPECT_FALSE(fs::exists(marker()));
}

// A marker cut short or otherwise unreadable used to stop every later start.
TEST_F(Marker, AnUnreadableMarkerNoLongerBlocksTheNextStart) {
  // In turn: JSON cut short, a version that does not parse, a duplicate key and a missing field.
  for (const char* content : {R"({"version":"15.4)", R"({"version":"v15.4.0"})", R"({"version":"1.0.0","version":"2.0.0"})", "{}"}) {
    install("orchestrator", "15.4.0");
    install("orchestrator.previous", "15.3.0");
    write_text(marker(), content);
    logs.clear();
    auto undone = undo_unconfirmed_install(dir.path(), clock);
    ASSERT_TRUE(undone) << content;
    // The previous install is put back all the same, but no version is reported since none could
    // be read.
    EXPECT_FALSE(undone->has_value()) << content;
    EXPECT_EQ(read_text(dir.path() / "orchestrator" / "VERSION"), "15.3.0") << content;
    EXPECT_FALSE(fs::exists(marker())) << content;
    EXPECT_TRUE(logs.contains("Removed the unreadable unconfirmed marker (parse " + marker().string())) << content;
    // Clears what this round left behind, so the next one can lay out the same two installs
    // afresh.
    fs::remove_all(dir.path() / "orchestrator");
    fs::remove_all(dir.path() / "orchestrator.failed");
  }
}

TEST_F(Marker, AFailedRestoreKeepsTheMarkerForTheNextStart) {
  install("orchestrator", "15.4.0");
  install("orchestrator.previous", "15.3.0");
  install("orchestrator.failed", "15.2.0");
  ASSERT_TRUE(mark_unconfirmed(dir.path(), SemVer::parse("15.4.0").value()));
  FileOps ops = FileOps::real();
  // Only removal is made to fail; the other operations stay real. The undo must then report an
  // error and leave both the marker and the previous install for another attempt.
  ops.remove_all = [](const fs::path&) { return Status(fs_util::io_failure(std::make_error_code(std::errc::permission_denied))); };
  auto undone = undo_unconfirmed_install(dir.path(), clock, ops);
  ASSERT_FALSE(undone);
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_TRUE(fs::exists(dir.path() / "orchestrator.previous"));
}

}  // namespace
}  // namespace corvanta::orchestrator_update
