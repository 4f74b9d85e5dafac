// The real program under Xvfb with a private session bus and keyring: closing the window hides
// it, the tray's Quit (clicked over D-Bus) ends the program with 0 after the exit sequence, a
// second launch hands over to the first and exits 0, and a failed context build exits 101.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "desktop_program.hpp"
#include "support/temp_dir.hpp"
#include "x11_windows.hpp"

namespace corvanta::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

const std::string kTitle(build::product_name);

// The log messages, in order, that are among `wanted`.
std::vector<std::string> in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (std::find(wanted.begin(), wanted.end(), l) != wanted.end()) out.push_back(l);
  return out;
}

class DesktopProgramTest : public ::testing::Test {
 protected:
  // Starts the program and waits until its setup has run and its window is up.
  std::unique_ptr<DesktopProgram> start() {
    auto program = std::make_unique<DesktopProgram>(home_.path());
    EXPECT_TRUE(program->wait_for_output("[desktop::main] Running app version:", 30s)) << program->out() << program->err();
    return program;
  }

  // Waits until the tray icon carries its menu (the last step of setup).
  static bool wait_for_menu() { return program_tray().wait_for_entries(20s).has_value(); }

  // Chooses a tray item over the bus, as a panel does.
  static void click_tray(const std::string& label) {
    auto menu = program_tray();
    ASSERT_TRUE(menu.wait_for_entries(20s));
    ASSERT_TRUE(menu.click(label));
  }

  TempDir home_;
};

TEST_F(DesktopProgramTest, ClosingTheWindowHidesItAndTheProgramLivesOn) {
  auto program = start();
  auto window = x11::wait_for_window(kTitle, 20s);
  ASSERT_TRUE(window);
  ASSERT_TRUE(x11::wait_viewable(*window, true, 20s));

  ASSERT_TRUE(x11::request_close(*window));
  EXPECT_TRUE(x11::wait_viewable(*window, false, 10s)) << "the window is hidden";
  EXPECT_TRUE(program->wait_for_output(
      "[desktop::main] WindowEvent::CloseRequested handled - prevented window closing and hid it instead", 10s));
  EXPECT_FALSE(program->wait_exit(500ms)) << "the program lives on in the tray";
  EXPECT_TRUE(x11::find_window(kTitle)) << "the window still exists";

  click_tray("Open Corvanta");
  EXPECT_TRUE(x11::wait_viewable(*window, true, 10s)) << "Open brings it back";
  EXPECT_TRUE(program->wait_for_output("[desktop::os::ui] Opened and refocused window.", 10s));
}

TEST_F(DesktopProgramTest, TrayQuitRunsTheExitSequenceAndExitsWithZero) {
  auto program = start();
  auto menu = program_tray();
  ASSERT_TRUE(menu.wait_for_entries(20s));
  EXPECT_EQ(menu.title(), kTitle);
  auto items = menu.items();
  ASSERT_TRUE(items);
  std::vector<std::string> labels;
  for (const auto& item : *items) labels.push_back(item.separator ? "---" : item.label);
  EXPECT_THAT(labels, ElementsAre("Open Corvanta", "---", "Proxy Configuration", "Sign Out", "Quit"));

  ASSERT_TRUE(menu.click("Quit"));
  EXPECT_EQ(program->wait_exit(30s), 0) << program->out();
  // Quit stops the supervisor itself; the exit sequence's stop then finds nothing to stop.
  const std::vector<std::string> wanted = {
      "[desktop::os::ui] Quit via system tray requested",
      "[desktop::supervisor] No orchestrator was running.",
      "[desktop::os::ui] Orchestrator stopped, exiting app.",
      "[desktop::main] Exit in progress.",
      "[desktop::main] Exiting.",
      "[desktop::main] No supervisor is registered, so no orchestrator belongs to this app to stop.",
      "[desktop::os::ui] No supervisor is registered, so no orchestrator belongs to this app to stop.",
  };
  const std::vector<std::string> sequence = {
      "[desktop::os::ui] Quit via system tray requested",
      "[desktop::supervisor] No orchestrator was running.",
      "[desktop::os::ui] Orchestrator stopped, exiting app.",
      "[desktop::main] Exit in progress.",
      "[desktop::supervisor] No orchestrator was running.",
      "[desktop::main] Exiting.",
  };
  EXPECT_EQ(in_order(program->log_messages(), wanted), sequence);
}

TEST_F(DesktopProgramTest, StartUpRegistersTheDeepLinkScheme) {
  auto program = start();
  auto entry = home_.path() / "data/applications" / (std::string(build::app_identifier) + ".desktop");
  // Setup registers the scheme after its first lines; the tray menu comes last.
  ASSERT_TRUE(wait_for_menu());
  ASSERT_TRUE(std::filesystem::exists(entry)) << program->out();
  EXPECT_THAT(read_text(entry), HasSubstr("\nMimeType=x-scheme-handler/corvanta-app;\n"));
  EXPECT_THAT(read_text(entry), HasSubstr(DesktopProgram::executable().string() + " %u"));
  EXPECT_THAT(read_text(home_.path() / "config/mimeapps.list"),
              HasSubstr("x-scheme-handler/corvanta-app=" + std::string(build::app_identifier) + ".desktop"));
  EXPECT_THAT(program->out(), Not(HasSubstr("Failed to register deep link")));
}

TEST_F(DesktopProgramTest, SecondLaunchBringsTheFirstWindowBackAndExitsWithZero) {
  auto first = start();
  auto window = x11::wait_for_window(kTitle, 20s);
  ASSERT_TRUE(window);
  ASSERT_TRUE(x11::wait_viewable(*window, true, 20s));
  ASSERT_TRUE(x11::request_close(*window));
  ASSERT_TRUE(x11::wait_viewable(*window, false, 10s));

  DesktopProgram second(home_.path());
  EXPECT_EQ(second.wait_exit(30s), 0) << second.out() << second.err();
  EXPECT_THAT(second.out(), Not(HasSubstr("Running app version"))) << "the second launch runs no setup";
  EXPECT_TRUE(x11::wait_viewable(*window, true, 10s)) << "the running window is shown again";
  EXPECT_TRUE(first->running());
}

TEST_F(DesktopProgramTest, FatalStartUpFailuresExitWith101AndOneLine) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"context build panics", {{"CORVANTA_TEST_CONTEXT_PANIC", "1"}},
       "the generated application context panicked during creation\n"},
      {"no display", {{"DISPLAY", ""}}, "error while building the application: cannot open display\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopProgram program(home_.path(), c.env);
    EXPECT_EQ(program.wait_exit(30s), 101);
    EXPECT_EQ(program.err(), c.err);
    EXPECT_THAT(program.out(), Not(HasSubstr("Running app version")));
  }
  EXPECT_FALSE(x11::find_window(kTitle));
}

}  // namespace
}  // namespace corvanta::testing
