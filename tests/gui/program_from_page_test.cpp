// The real program under a wrapper that keeps its output, pid and exit status, driven from its
// page. In unmanaged mode with the build's resources, saving orchestrator settings from the page
// starts the packaged stand-in with them, and the tray's Quit (clicked over D-Bus) stops it, runs
// the exit sequence and exits with 0, leaving no process of its group behind. A restart asked for
// by the page ends the program cleanly and starts it again in the same process.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process_env.hpp"
#include "build_settings.hpp"
#include "desktop_program.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// WebKitWebDriver starts the program, so the program runs under a small wrapper that keeps its
// output, its pid and its exit status in files the test reads.
class WrappedProgram : public ::testing::Test {
 protected:
  WrappedProgram() {
    write_text(wrapper_, "#!/bin/sh\n"
                         "'" + built_program() + "' \"$@\" >'" + (dir_ / "stdout").string() + "' 2>'" +
                             (dir_ / "stderr").string() + "' &\n"
                         "child=$!\n"
                         "echo \"$child\" >'" + (dir_ / "pid").string() + "'\n"
                         "trap 'kill -TERM \"$child\" 2>/dev/null' TERM INT HUP\n"
                         "while :; do wait \"$child\"; status=$?; kill -0 \"$child\" 2>/dev/null || break; done\n"
                         "echo \"$status\" >'" + (dir_ / "status.partial").string() + "'\n"
                         "mv '" + (dir_ / "status.partial").string() + "' '" + (dir_ / "status").string() + "'\n");
    ::chmod(wrapper_.c_str(), 0755);
  }

  ~WrappedProgram() override {
    // Whatever went wrong, nothing this case started outlives it.
    session_.reset();
    if (fs::exists(dir_ / "pid")) {
      const pid_t program = std::stoi(read_text(dir_ / "pid"));
      if (alive(program)) ::kill(program, SIGKILL);
    }
    if (orchestrator_ > 0 && !running_members(orchestrator_).empty()) ::kill(-orchestrator_, SIGKILL);
  }

  std::optional<int> exit_status() const {
    if (!fs::exists(dir_ / "status")) return std::nullopt;
    return std::stoi(read_text(dir_ / "status"));
  }
  std::string out() const { return fs::exists(dir_ / "stdout") ? read_text(dir_ / "stdout") : ""; }
  pid_t program() const { return fs::exists(dir_ / "pid") ? std::stoi(read_text(dir_ / "pid")) : -1; }

  // Quits through the tray as a user would, and waits for the program's exit.
  void quit_from_tray() {
    auto menu = program_tray();
    ASSERT_TRUE(menu.wait_for_entries(20s));
    ASSERT_TRUE(menu.click("Quit"));
    ASSERT_TRUE(wait_until([&] { return exit_status().has_value(); }, 40s)) << out();
  }

  TempDir dir_;
  fs::path wrapper_ = dir_ / "corvanta-wrapper.sh";
  std::unique_ptr<ProgramSession> session_;
  pid_t orchestrator_ = -1;
};

class OrchestratorFromThePage : public WrappedProgram {};
class RestartFromThePage : public WrappedProgram {};

TEST_F(OrchestratorFromThePage, SavedSettingsStartThePackagedCopyAndTrayQuitStopsItsWholeGroup) {
  ProgramOptions options;
  options.program = wrapper_.string();
  options.environment = {{"USE_DOWNLOADED_BINARY", "disabled"},
                         {"CORVANTA_RESOURCES_DIR", (fs::path(CORVANTA_BINARY_DIR) / "resources").string()}};
  auto started = ProgramSession::start(options);
  ASSERT_TRUE(started) << started.error().message();
  session_ = std::move(*started);
  ASSERT_TRUE(session_->wait_for_title("Corvanta"));

  // The stand-in takes its behaviour from its environment, that is from these settings: a child
  // in its process group, and a file naming both once it is ready.
  const fs::path ready = dir_ / "orchestrator-ready";
  const json config = {{"FAKE_ORCH_TREE", "1"}, {"FAKE_ORCH_READY_FILE", ready.string()}};
  auto saved = session_->invoke("update_config_and_relaunch_orchestrator", {{"orchestratorConfig", config}});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, json({{"ok", nullptr}}));

  json state;
  ASSERT_TRUE(wait_until(
      [&] {
        auto answer = session_->invoke("get_orchestrator_supervisor_state");
        if (!answer || !answer->contains("ok")) return false;
        state = (*answer)["ok"]["state"];
        return state.value("status", "") == "running";
      },
      30s))
      << state.dump() << "\n" << out();
  orchestrator_ = state["pid"].get<pid_t>();
  EXPECT_EQ(::getpgid(orchestrator_), orchestrator_) << "the orchestrator leads a process group of its own";

  ASSERT_TRUE(wait_until([&] { return fs::exists(ready); }, 20s)) << "the given settings reached the stand-in";
  std::istringstream tree(read_text(ready));
  pid_t listed = 0, grandchild = 0, parent = 0;
  tree >> listed >> grandchild >> parent;
  EXPECT_EQ(listed, orchestrator_);
  EXPECT_EQ(parent, orchestrator_);
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(::getpgid(grandchild), orchestrator_);

  auto settings = fs::path(process_env::get("XDG_CONFIG_HOME").value_or("")) / build::app_identifier / "orchestrator.cfg";
  EXPECT_THAT(read_text(settings), HasSubstr("FAKE_ORCH_READY_FILE=")) << "the settings were saved";

  quit_from_tray();
  EXPECT_EQ(exit_status(), 0) << out();

  const std::vector<std::string> wanted = {
      "[desktop::os::ui] Quit via system tray requested",
      "[desktop::supervisor] Orchestrator stopped (app shutdown): Graceful",
      "[desktop::supervisor] Orchestrator stopped; the app can exit.",
      "[desktop::os::ui] Orchestrator stopped, exiting app.",
      "[desktop::main] Exit in progress.",
      "[desktop::supervisor] No orchestrator was running.",
      "[desktop::main] Exiting.",
  };
  std::vector<std::string> seen;
  for (const auto& m : log_messages(out()))
    if (std::find(wanted.begin(), wanted.end(), m) != wanted.end()) seen.push_back(m);
  EXPECT_EQ(seen, wanted) << out();

  // The group was killed before the exit; its last processes may take a moment to end.
  EXPECT_TRUE(wait_until([&] { return running_members(orchestrator_).empty(); }, 2s))
      << "left running: " << ::testing::PrintToString(running_members(orchestrator_));
}

// A restart asked for by the page runs the exit sequence, then the same process starts afresh
// without the deep links of its first launch: it shows its window again and answers the tray.
TEST_F(RestartFromThePage, TheProgramEndsCleanlyAndStartsAgainInTheSameProcess) {
  ProgramOptions options;
  options.program = wrapper_.string();
  options.environment = {{"USE_DOWNLOADED_BINARY", "disabled"}};
  options.arguments = {"corvanta-app://projects/7"};
  auto started = ProgramSession::start(options);
  ASSERT_TRUE(started) << started.error().message();
  session_ = std::move(*started);
  ASSERT_TRUE(session_->wait_for_title("Corvanta"));
  const pid_t first = program();
  ASSERT_GT(first, 0);

  // The answer may not get back before the page goes; only what follows counts.
  (void)session_->invoke("plugin:process|restart");

  const std::string page_loaded = "[desktop::shell::window] window main loaded a page of corvanta://localhost";
  auto loads = [&] {
    auto messages = log_messages(out());
    return std::count(messages.begin(), messages.end(), page_loaded);
  };
  ASSERT_TRUE(wait_until([&] { return loads() >= 2; }, 30s)) << out();
  EXPECT_EQ(program(), first);
  EXPECT_TRUE(alive(first));
  EXPECT_FALSE(exit_status().has_value()) << "the wrapper saw its program end: " << out();

  // The first run's exit sequence comes before the second run's page.
  const std::vector<std::string> wanted = {
      "[desktop::shell::plugins] the web interface restarts the application",
      "[desktop::main] Exit in progress.",
      "[desktop::main] Exiting.",
      "[desktop::shell::application] restarting",
      page_loaded,
  };
  std::vector<std::string> seen;
  bool first_load = true;
  for (const auto& m : log_messages(out())) {
    if (m == page_loaded && first_load) {
      first_load = false;
      continue;
    }
    if (std::find(wanted.begin(), wanted.end(), m) != wanted.end()) seen.push_back(m);
  }
  EXPECT_EQ(seen, wanted) << out();

  std::string cmdline = read_text(fs::path("/proc") / std::to_string(first) / "cmdline");
  EXPECT_EQ(cmdline, built_program() + std::string(1, '\0')) << "only the program name goes on";

  quit_from_tray();
  EXPECT_EQ(exit_status(), 0) << out();
}

}  // namespace
}  // namespace corvanta::testing
