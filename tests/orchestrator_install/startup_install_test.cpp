// The start-up install behind the supervisor, with real stand-in processes on the fixed port
// (each case in its own network namespace) and the update server over HTTPS.
#include "orchestrator/startup_install.hpp"

#include <sys/stat.h>

#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator/supervisor_live.hpp"
#include "orchestrator_install/install_fixture.hpp"
#include "orchestrator_update/confirmation.hpp"
#include "orchestrator_update/feed.hpp"
#include "orchestrator_update/sdk_version.hpp"
#include "support/fake_supervisor_services.hpp"
#include "support/recording_app_handle.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::orchestrator {
namespace {

namespace fs = std::filesystem;
namespace ou = orchestrator_update;
using testing::read_text;
using testing::write_text;
using namespace std::chrono_literals;

class StartupInstall_ : public testing::InstallFixture {
 protected:
  // Each call gives a new StartupInstall over the same data folder, so a second one behaves like
  // the next start of the app, knowing the earlier one through its files.
  std::shared_ptr<StartupInstall> make_install() {
    return live_startup_install(app, live_orchestrator_processes(app), fakes.keys, update_settings());
  }

  // Runs one start to its end, moving virtual time on whenever it waits.
  ChildResult start(StartupInstall& install) {
    // The task runs on the runtime's threads while this one polls every real millisecond and moves
    // the clock. Without that, a wait on virtual time would never end.
    auto done = asio::co_spawn(runtime->executor(), install.download_and_launch({}), asio::use_future);
    while (done.wait_for(1ms) != std::future_status::ready) clock.advance_to_next();
    return done.get();
  }

  // Stops a launched orchestrator; its waits run on the virtual clock.
  void stop(std::unique_ptr<SupervisedChild>& child) {
    // stop_blocking() holds its caller, so it runs on another thread and leaves this one free to
    // move the clock. The lambda borrows `child`, which is fine because the future is collected
    // before returning.
    auto done = std::async(std::launch::async, [&child] { return child->stop_blocking(); });
    while (done.wait_for(1ms) != std::future_status::ready) clock.advance_to_next();
    (void)done.get();
  }

  // The feed cases call this before make_install(); the other cases leave the setting out and get
  // the baseline.
  void enable_feed() { write_text(app.paths().resources / "corvanta.ini", "EnableOrchestratorUpdates=1\n"); }
};

const std::string ports = "FAKE_ORCH_PORTS=29207\n";

TEST_P(StartupInstall_, TheFirstStartInstallsTheBaselineAndTheNextOneOnlyLaunchesIt) {
  // Published under sdk_version but expected below as 15.3.0, so a change of baseline means
  // changing the literals in this file too.
  publisher.publish(std::string(ou::sdk_version), ports + "FAKE_ORCH_VERSION=15.3.0\n");
  auto install = make_install();
  {
    auto child = start(*install);
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(testing::reported_version(10s), "15.3.0");
    // The port is fixed, so this process must be gone before the next start launches its own.
    stop(*child);
  }
  EXPECT_EQ(record(), record_of("15.3.0", "baseline"));
  if (os() == ou::TargetOs::MacOs) {
    struct stat st {};
    ASSERT_EQ(::stat((base() / "orchestrator" / "corvanta_orchestrator").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    EXPECT_EQ(server.count(publisher.archive_path("15.3.0")), 1u);
  }
  auto progress = app.payloads("LAUNCH_PROGRESS");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().at("progressPercentage"), 100);

  // Taken after the first install, so that an equal count later proves the second start worked
  // from disk alone.
  const auto requests = server.requests().size();
  auto again = make_install();
  auto child = start(*again);
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(server.requests().size(), requests) << "the next start makes no request";
  EXPECT_TRUE(logs.contains(R"(Launching the installed orchestrator Some("15.3.0"))"));
  stop(*child);
}

TEST_P(StartupInstall_, AManifestWithAForeignSignatureEndsTheStart) {
  publisher.publish("15.3.0", ports);
  server.put(publisher.manifest_path("15.3.0") + ".minisig", testing::MinisignKey::generate().sign("x", "y"));
  // The temporary shared_ptr lives until the end of the full expression, so the install outlasts
  // start().
  auto child = start(*make_install());
  ASSERT_FALSE(child);
  EXPECT_TRUE(child.error().message().starts_with("Orchestrator download failed verification: ")) << child.error().message();
  EXPECT_FALSE(fs::exists(base() / "current_orchestrator_metadata.json"));
}

// The archive has the signed size but not the signed hash: it is fetched once more, fails
// again, and the start ends without unpacking anything or keeping the bad download.
TEST_P(StartupInstall_, AnArchiveWithTheWrongHashFailsVerificationTwice) {
  auto fixture = publisher.publish("15.3.0", ports);
  auto archive = fixture.archive;
  // XOR with a non-zero value always changes the byte, while the length stays the same. The
  // archive therefore passes the size check and fails on its hash, unlike one of the wrong size.
  archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 0x5a);
  server.put(publisher.archive_path("15.3.0"), archive);
  // The per-file roads come to the archive once their objects fail to unpack.
  for (const auto& [object_key, bytes] : fixture.objects)
    server.put(fmt::format("/{}/orchestrator/objects/{}.zst", publisher.build().os, object_key), "not an object");

  auto child = start(*make_install());
  ASSERT_FALSE(child);
  const std::string mismatch = "orchestrator archive does not match its signed hash";
  EXPECT_EQ(child.error().message(), "Orchestrator download failed verification: " + mismatch);
  EXPECT_TRUE(logs.contains("Orchestrator archive failed verification (" + mismatch + "); starting again"));
  // The count is the same on all three roads: macOS goes straight to the archive, the others reach
  // it after their objects fail, and each tries it twice.
  EXPECT_EQ(server.count(publisher.archive_path("15.3.0")), 2u) << "downloaded again after the first failure";
  auto progress = app.payloads("LAUNCH_PROGRESS");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().at("error"), "Orchestrator download failed verification: " + mismatch);
  EXPECT_FALSE(fs::exists(base() / "corvanta_orchestrator.zip")) << "the bad download is not kept";
  EXPECT_FALSE(fs::exists(base() / "orchestrator"));
  EXPECT_FALSE(fs::exists(base() / "current_orchestrator_metadata.json"));
}

INSTANTIATE_TEST_SUITE_P(Roads, StartupInstall_,
                         ::testing::Values(ou::TargetOs::MacOs, ou::TargetOs::Windows, ou::TargetOs::Linux),
                         [](const auto& info) { return std::string(ou::target_os_name(info.param)); });

// A class of its own, so that the feed cases can be instantiated for Windows and Linux without
// macOS.
class FeedRoad : public StartupInstall_ {};

TEST_P(FeedRoad, AConfirmingFeedVersionIsRecordedWithItsSource) {
  enable_feed();
  publisher.publish("15.3.0", ports + "FAKE_ORCH_VERSION=15.3.0\n");
  publisher.publish("15.4.0", ports + "FAKE_ORCH_HEALTH=migrating,200\nFAKE_ORCH_VERSION=15.4.0\n");
  publisher.offer(7, {"15.4.0"});
  auto child = start(*make_install());
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(testing::reported_version(10s), "15.4.0");
  EXPECT_EQ(record(), record_of("15.4.0", "feed"));
  EXPECT_FALSE(fs::exists(base() / "orchestrator_unconfirmed.json"));
  // The accepted feed's sequence is kept on disk, where later starts compare against it.
  EXPECT_EQ(ou::FeedState::read(base()).sequence, 7u);
  EXPECT_EQ(fakes.keys->prepared().size(), 1u) << "launched once";
  stop(*child);
}

TEST_P(FeedRoad, ATimedOutVersionIsRolledBackAndNeverChosenAgain) {
  enable_feed();
  publisher.publish("15.3.0", ports + "FAKE_ORCH_VERSION=15.3.0\n");
  // A feed with no releases leaves the baseline as the choice, which gives the next start an
  // install to go back to.
  publisher.offer(1, {});
  {
    auto child = start(*make_install());
    ASSERT_TRUE(child) << child.error().message();
    stop(*child);
  }
  publisher.publish("15.5.0", ports + "FAKE_ORCH_HEALTH=500\n");
  // The sequence must not fall below the 1 already seen, or the feed itself would be refused and
  // 15.5.0 never tried.
  publisher.offer(2, {"15.5.0"});
  auto t0 = clock.now();
  {
    auto child = start(*make_install());
    ASSERT_TRUE(child) << child.error().message();
    // These are virtual seconds: start() jumps from one wait to the next, so the time-out costs
    // little real time.
    EXPECT_GE(clock.now() - t0, 300s);
    EXPECT_EQ(testing::reported_version(10s), "15.3.0") << "the restored install runs";
    stop(*child);
  }
  EXPECT_TRUE(logs.contains("Orchestrator 15.5.0 did not confirm (TimedOut); going back to the previous install"));
  EXPECT_EQ(record(), record_of("15.3.0", "baseline")) << "the restored install's record is back";
  auto state = ou::FeedState::read(base());
  ASSERT_EQ(state.failed_versions.size(), 1u);
  EXPECT_EQ(state.failed_versions[0].to_string(), "15.5.0");
  EXPECT_FALSE(fs::exists(base() / "orchestrator_unconfirmed.json"));

  // The feed still offers 15.5.0 on the third start. An unchanged manifest count shows that the
  // stored failure, not a changed feed, keeps it from being chosen.
  const auto manifests = server.count(publisher.manifest_path("15.5.0"));
  auto child = start(*make_install());
  ASSERT_TRUE(child);
  EXPECT_EQ(server.count(publisher.manifest_path("15.5.0")), manifests) << "never chosen again";
  EXPECT_EQ(testing::reported_version(10s), "15.3.0");
  stop(*child);
}

TEST_P(FeedRoad, AReplayedOlderFeedIsRefused) {
  enable_feed();
  publisher.publish("15.3.0", ports + "FAKE_ORCH_VERSION=15.3.0\n");
  publisher.publish("15.4.0", ports + "FAKE_ORCH_VERSION=15.4.0\n");
  // Plants a higher sequence than the one offered next. That feed is properly signed, so its age
  // is the only reason to refuse it, and the start falls back to the baseline.
  ASSERT_TRUE(ou::FeedState::record_sequence(base(), 13));
  publisher.offer(12, {"15.4.0"});
  auto child = start(*make_install());
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_TRUE(logs.contains("Not using the orchestrator update feed: orchestrator feed rejected: feed is at sequence 12, "
                            "older than 13 already seen"));
  EXPECT_EQ(record(), record_of("15.3.0", "baseline"));
  stop(*child);
}

TEST_P(FeedRoad, QuitDuringAConfirmationLeavesNoOrchestrator) {
  enable_feed();
  publisher.publish("15.3.0", ports + "FAKE_ORCH_VERSION=15.3.0\n");
  auto ready = dir.path() / "ready";
  publisher.publish("15.4.0", ports + "FAKE_ORCH_HEALTH=500\nFAKE_ORCH_READY_FILE=" + ready.string() + "\n");
  publisher.offer(1, {"15.4.0"});
  auto install = make_install();
  // Spawned directly instead of through start(), which would move the clock on and let the
  // confirmation time out before the quit.
  auto done = asio::co_spawn(runtime->executor(), install->download_and_launch({}), asio::use_future);
  // Real time only: the confirmation polls on the virtual clock, which stands still here.
  ASSERT_TRUE(clock.wait_for_sleepers(1, 20s)) << "no confirmation under way";
  for (auto end = std::chrono::steady_clock::now() + 10s; !fs::exists(ready) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(ready));
  const auto pid = std::stoi(read_text(ready));
  install->shutting_down();
  // The stop of what it spawned waits on the clock.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Bounded in real time, so a confirmation that ignores the quit fails the case instead of
  // hanging it; get() below would otherwise block.
  while (done.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
    clock.advance_to_next();
  ASSERT_EQ(done.wait_for(0s), std::future_status::ready) << "the confirmation did not end";
  auto child = done.get();
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message(), install_cancelled_text);
  auto stat = fmt::format("/proc/{}/stat", pid);
  // In /proc the state letter follows the bracketed command name, so ") Z" marks a process that
  // has ended but has not been collected yet. That counts as not running, as does a missing file.
  bool runs = fs::exists(stat) && read_text(stat).find(") Z") == std::string::npos;
  EXPECT_FALSE(runs) << "the orchestrator it spawned still runs";
  // The version was neither confirmed nor found failing, so its marker must outlive the quit,
  // whereas a confirmation or a rollback removes it.
  EXPECT_TRUE(fs::exists(base() / "orchestrator_unconfirmed.json")) << "the marker stays for the next start";
}

INSTANTIATE_TEST_SUITE_P(PerFileRoads, FeedRoad, ::testing::Values(ou::TargetOs::Windows, ou::TargetOs::Linux),
                         [](const auto& info) { return std::string(ou::target_os_name(info.param)); });

}  // namespace
}  // namespace corvanta::orchestrator
