// Closing the window, the exit sequence and the second launch, with a recording window.
#include "desktop/lifecycle.hpp"

#include "desktop_fixture.hpp"

namespace corvanta::testing {
namespace {

using desktop::WindowEvent;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class LifecycleTest : public DesktopTest {};

TEST_F(LifecycleTest, CloseRequestHidesTheApplicationInsteadOfClosing) {
  // The event carries the answer back: the hook sets prevent_close on it, and the caller reads it
  // after the call.
  WindowEvent close{WindowEvent::Kind::close_requested};
  desktop::on_window_event(*window_, close);
  EXPECT_TRUE(close.prevent_close);
  EXPECT_THAT(window_->calls, ElementsAre("hide_application"));
  EXPECT_TRUE(capture_.contains(
      "[INFO][desktop::main] WindowEvent::CloseRequested handled - prevented window closing and hid it instead"));
}

TEST_F(LifecycleTest, FailedHideLetsTheWindowClose) {
  // The close is prevented only once hiding has worked. Preventing it regardless would leave the
  // window on screen, with the user's request having no effect.
  window_->fail("hide_application", "no window manager");
  WindowEvent close{WindowEvent::Kind::close_requested};
  desktop::on_window_event(*window_, close);
  EXPECT_FALSE(close.prevent_close);
  EXPECT_THAT(lines_at(log::Level::error), ElementsAre("desktop::main: Failed when trying to hide window: no window manager"));
  EXPECT_FALSE(capture_.contains("prevented window closing"));
}

TEST_F(LifecycleTest, OtherWindowEventsAreIgnored) {
  WindowEvent moved{WindowEvent::Kind::other};
  desktop::on_window_event(*window_, moved);
  EXPECT_FALSE(moved.prevent_close);
  EXPECT_THAT(window_->calls, IsEmpty());
}

TEST_F(LifecycleTest, ExitSequenceStopsTheSupervisorThenClearsAndDrops) {
  // The recorded stop_supervisor step answers this flag; true means there was a supervisor to
  // stop, so no warning is expected.
  supervisor_registered_ = true;
  desktop::run_exit_sequence(desktop_);
  // The hook's own lines and the recorded steps share one capture, so this list fixes their order
  // as well as their presence. The supervisor is stopped before the clipboard and the credential
  // store are dealt with.
  EXPECT_THAT(lines(), ElementsAreArray({
                           "desktop::main: Exit in progress.",
                           "test: stop_supervisor",
                           "test: clear_pending_clipboard",
                           "test: drop_credential_store",
                           "desktop::main: Exiting.",
                       }));
}

TEST_F(LifecycleTest, ExitSequenceWithoutSupervisorWarnsAndGoesOn) {
  supervisor_registered_ = false;
  desktop::run_exit_sequence(desktop_);
  // A false answer from stop_supervisor adds one line right after that step; the two clean-up
  // steps still follow in the same order.
  EXPECT_THAT(lines(), ElementsAreArray({
                           "desktop::main: Exit in progress.",
                           "test: stop_supervisor",
                           "desktop::main: No supervisor is registered, so no orchestrator belongs to this app to stop.",
                           "test: clear_pending_clipboard",
                           "test: drop_credential_store",
                           "desktop::main: Exiting.",
                       }));
  // lines() leaves out the level, so the warning's level needs its own check.
  EXPECT_THAT(lines_at(log::Level::warn), ElementsAre(
      "desktop::main: No supervisor is registered, so no orchestrator belongs to this app to stop."));
}

TEST_F(LifecycleTest, SecondLaunchShowsFocusesAndAsksForAttention) {
  struct Case {
    const char* name;
    std::optional<std::string> failing;
  };
  for (const Case& c : {Case{"all succeed", std::nullopt}, Case{"show fails", "show"},
                        Case{"focus fails", "set_focus"}}) {
    SCOPED_TRACE(c.name);
    // Each round needs a new window, since recorded calls and set failures would carry over. The
    // fixture's find_window reads window_ at each call, so the hook gets the new one.
    window_ = std::make_shared<RecordingWindow>();
    if (c.failing) window_->fail(*c.failing, "refused");
    desktop::on_second_launch(desktop_, {"/usr/bin/corvanta", "corvanta-app://projects/7"}, "/home/u");
    // The window records a call before it answers, so a refused call is listed too. With "show"
    // refused, all three names must still appear.
    EXPECT_THAT(window_->calls, ElementsAre("show", "set_focus", "request_user_attention"))
        << "a failed step does not stop the next";
  }
}

TEST_F(LifecycleTest, SecondLaunchWithoutMainWindowLogsAndStops) {
  // The lookup now finds no window, so the hook has to test the pointer before the first call on
  // it. One logged error is the whole outcome, and nothing is thrown.
  desktop_.find_window = [](std::string_view) { return nullptr; };
  desktop::on_second_launch(desktop_, {}, "/");
  EXPECT_THAT(lines_at(log::Level::error), ElementsAre("desktop::main: Failed to get main window"));
}

}  // namespace
}  // namespace corvanta::testing
