// Managed mode end to end: the real program, on a fresh HOME in a desktop session of its own,
// the default Linux road with EnableOrchestratorUpdates set, against the test update server over
// HTTPS with a signing key and CA made for this run. It installs the baseline per file and runs
// it; a feed version switched on from the page is staged in the background, handed over, swapped
// in and confirmed; a feed version whose health reports another version fails its confirmation
// after a restart from the page and is rolled back; the tray's Quit leaves no orchestrator.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/app_handle.hpp"
#include "base/http_client.hpp"
#include "base/process_env.hpp"
#include "build_settings.hpp"
#include "desktop_program.hpp"
#include "orchestrator_install/publisher.hpp"
#include "orchestrator_update/feed.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
namespace ou = orchestrator_update;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

std::string text_of(const fs::path& path) { return fs::exists(path) ? read_text(path) : ""; }

class ManagedMode : public ::testing::Test {
 protected:
  ~ManagedMode() override {
    session.reset();
    for (pid_t group : orchestrators)
      if (!running_members(group).empty()) ::kill(-group, SIGKILL);
  }

  // The build's resources with the installer settings beside them.
  fs::path resources() {
    auto folder = dir.path() / "resources";
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(fs::path(CORVANTA_BINARY_DIR) / "resources"))
      fs::create_directory_symlink(entry.path(), folder / entry.path().filename());
    write_text(folder / "corvanta.ini", "EnableOrchestratorUpdates=1\n");
    return folder;
  }


  std::string conf(const std::string& version) const {
    return "FAKE_ORCH_PORTS=29207\nFAKE_ORCH_VERSION=" + version + "\nFAKE_ORCH_HOLD=ready\nFAKE_ORCH_REQUEST_FILE=" +
           requests.string() + "\n";
  }

  json invoke(const std::string& command, const json& args = json::object()) {
    auto answer = session->invoke(command, args);
    EXPECT_TRUE(answer) << command << ": " << answer.error().message();
    return answer ? *answer : json();
  }

  // The supervisor's state as the page reads it.
  json state() {
    auto answer = session->invoke("get_orchestrator_supervisor_state");
    if (!answer || !answer->contains("ok")) return json();
    return (*answer)["ok"]["state"];
  }

  // Waits until the supervisor runs an orchestrator that reports `version`; remembers its group.
  bool runs(const std::string& version, std::chrono::seconds timeout = 90s) {
    json last;
    bool ok = wait_until(
        [&] {
          last = state();
          return last.value("status", "") == "running" && reported_version() == version;
        },
        timeout);
    if (ok) orchestrators.push_back(last["pid"].get<pid_t>());
    return ok;
  }

  std::string record() const { return text_of(data / "current_orchestrator_metadata.json"); }
  std::string record_of(const std::string& version, const std::string& source) const {
    return fmt::format(R"({{"build":"{}","version":"{}","source":"{}"}})", publisher.build().arch, version, source);
  }
  std::string log() const { return text_of(data / "logs" / "Corvanta.log"); }
  // Whether the switch's last change in the log turned it on.
  bool switched_on() const {
    auto text = log();
    auto on = text.rfind("Orchestrator background updates switched on");
    auto off = text.rfind("Orchestrator background updates switched off");
    return on != std::string::npos && (off == std::string::npos || on > off);
  }

  TempDir dir;
  UpdateServer server;
  MinisignKey key = MinisignKey::generate();
  Publisher publisher{server, key, ou::TargetOs::Linux};
  const fs::path data = AppPaths::xdg(build::app_identifier).data;
  const fs::path requests = dir.path() / "requests";
  std::unique_ptr<ProgramSession> session;
  std::vector<pid_t> orchestrators;
};

TEST_F(ManagedMode, InstallsUpdatesInTheBackgroundRollsBackAFailedVersionAndQuitsClean) {
  publisher.publish("15.3.0", conf("15.3.0"));
  publisher.publish("15.4.0", conf("15.4.0"));
  publisher.publish("15.5.0", conf("15.9.9"));  // its health reports another version

  ProgramOptions options;
  options.environment = {
      {"CORVANTA_RESOURCES_DIR", resources().string()},
      {"CORVANTA_DOWNLOAD_SERVER", server.url()},
      {"CORVANTA_UPDATER_PUBKEY", base64(key.public_key_file())},
      {"CORVANTA_EXTRA_CA_FILE", server.ca_file().string()},
      {"CORVANTA_ORCHESTRATOR_UPDATE_FIRST_CHECK_SECS", "1"},
      {"CORVANTA_ORCHESTRATOR_UPDATE_PERIOD_SECS", "2"},
  };
  ASSERT_FALSE(process_env::get("USE_DOWNLOADED_BINARY")) << "managed mode is the default";
  auto started = ProgramSession::start(options);
  ASSERT_TRUE(started) << started.error().message();
  session = std::move(*started);
  ASSERT_TRUE(session->wait_for_title("Corvanta"));

  // 1. The baseline, per file from its signed manifest.
  ASSERT_TRUE(runs("15.3.0")) << log();
  EXPECT_EQ(record(), record_of("15.3.0", "baseline"));
  EXPECT_THAT(log(), HasSubstr("Installed orchestrator 15.3.0 " + publisher.build().arch + " by per-file update"));
  EXPECT_EQ(server.count(publisher.archive_path("15.3.0")), 0u) << "no full archive";

  // 2. The feed offers 15.4.0 and the page switches background updates on.
  publisher.offer(1, {"15.4.0"});
  // The page itself forwards its feature flag once it has mounted (off without a signed-in
  // user), so the switch is turned on again whenever the last word was off.
  ASSERT_TRUE(wait_until(
      [&] {
        if (!switched_on()) {
          EXPECT_EQ(invoke("set_orchestrator_background_updates", {{"enabled", true}}), json({{"ok", nullptr}}));
        }
        return record() == record_of("15.4.0", "feed");
      },
      90s))
      << log();
  ASSERT_TRUE(runs("15.4.0")) << log();
  {
    auto text = log();
    for (const std::string line : {"Staged orchestrator 15.4.0 in the background",
                                   "Handed orchestrator 15.4.0 to the supervisor to install",
                                   "Swapped in orchestrator 15.4.0", "Orchestrator update: reusing 2 files"})
      EXPECT_THAT(text, HasSubstr(line));
  }
  EXPECT_THAT(text_of(requests), HasSubstr("POST /update/hold"));
  EXPECT_FALSE(fs::exists(data / "orchestrator.previous")) << "the previous install is pruned";
  EXPECT_FALSE(fs::exists(data / "orchestrator_unconfirmed.json"));

  // 3. Background updates off again; the feed offers 15.5.0 and the page restarts the orchestrator.
  EXPECT_EQ(invoke("set_orchestrator_background_updates", {{"enabled", false}}), json({{"ok", nullptr}}));
  publisher.offer(2, {"15.4.0", "15.5.0"});
  EXPECT_EQ(invoke("update_config_and_relaunch_orchestrator", {{"orchestratorConfig", json::object()}}),
            json({{"ok", nullptr}}));
  ASSERT_TRUE(wait_until(
      [&] {
        return log().find(R"(Orchestrator 15.5.0 did not confirm (WrongVersion(Some("15.9.9"))); going back to the previous install)") !=
               std::string::npos;
      },
      90s))
      << log();
  ASSERT_TRUE(runs("15.4.0")) << log();
  EXPECT_EQ(record(), record_of("15.4.0", "feed"));
  auto feed_state = json::parse(text_of(data / "orchestrator_feed_state.json"), nullptr, false);
  ASSERT_TRUE(feed_state.is_object()) << text_of(data / "orchestrator_feed_state.json");
  EXPECT_THAT(feed_state["failedVersions"], Contains("15.5.0"));
  EXPECT_FALSE(fs::exists(data / "orchestrator_unconfirmed.json"));

  // 4. The tray's Quit leaves no orchestrator.
  auto menu = program_tray();
  ASSERT_TRUE(menu.wait_for_entries(20s));
  ASSERT_TRUE(menu.click("Quit"));
  ASSERT_TRUE(wait_until([&] { return log().find("[desktop::main] Exiting.") != std::string::npos; }, 60s)) << log();
  for (pid_t group : orchestrators)
    EXPECT_TRUE(wait_until([&] { return running_members(group).empty(); }, 5s))
        << "left running: " << ::testing::PrintToString(running_members(group));
  EXPECT_EQ(reported_version(), "") << "nothing answers on the orchestrator's port";
  EXPECT_THAT(log(), Not(HasSubstr("The background orchestrator update task did not end in time")));
}

}  // namespace
}  // namespace corvanta::testing
