// The secret clipboard over a recording clipboard, in virtual time: a copy is cleared after its
// delay unless something else was copied since, a replaced copy is never cleared, the exit
// clears a pending copy at once, and a refusing clipboard or a failing producer schedules
// nothing.
#include <gtest/gtest.h>

#include <chrono>

#include "base/log.hpp"
#include "keys/key_copy.hpp"
#include "keys/recovery_key.hpp"
#include "secrets_fixture.hpp"
#include "support/recording_clipboard.hpp"

namespace corvanta::keys {
namespace {

using namespace std::chrono_literals;
using corvanta::testing::RecordingClipboard;

// Follows a key copy from its write to its scheduled clear, and checks the clipboard's contents,
// the task's outcome and the log. copy() starts a task that sleeps on the fixture's virtual clock,
// and moving that clock wakes it. The task runs on the fixture's runtime, so a case first waits
// for the expected sleepers, then moves the time, then waits for the outcome, for at most kWait.
// The pending copy is state shared with clear_pending(), which the fixture's destructor also
// calls.
constexpr auto kWait = std::chrono::milliseconds(5000);

class SecretClipboardTest : public testing::SecretsTest {
 protected:
  // Copies `text` with a clear after `delay`; the task's handle.
  std::shared_ptr<ClearTask> copy(std::string text, Clock::steady::duration delay = 60s) {
    auto producer = [text](SecretClipboard& c) { return c.write_secret(text); };
    auto task = write_and_clear_later(app_, clipboard_, producer, delay);
    EXPECT_TRUE(task);
    // ASSERT macros need a function returning void, so a failed copy is recorded by EXPECT_TRUE
    // and comes back as null.
    return task ? *task : nullptr;
  }
  // Lets the clock run to the next wake-up once every expected sleeper waits.
  void advance(Clock::steady::duration d, std::size_t sleepers) {
    // Moving the clock before the task sleeps could start its delay from the later time, and the
    // wake-up the case expects would not come.
    ASSERT_TRUE(clock_.wait_for_sleepers(sleepers));
    clock_.advance(d);
  }

  std::shared_ptr<RecordingClipboard> clipboard_ = std::make_shared<RecordingClipboard>();
  log::Capture logs_;
};

TEST_F(SecretClipboardTest, ACopyIsClearedAfterItsDelay) {
  auto task = copy("the secret");
  EXPECT_EQ(clipboard_->contents(), "the secret");
  advance(59s, 1);
  EXPECT_EQ(clock_.sleepers(), 1u) << "still waiting one second short of the delay";
  EXPECT_EQ(clipboard_->contents(), "the secret");
  clock_.advance(1s);
  EXPECT_EQ(task->wait(kWait), ClearOutcome::cleared);
  EXPECT_EQ(clipboard_->contents(), std::nullopt);
  EXPECT_EQ(logs_.messages(secret_clipboard_log_target),
            std::vector<std::string>{"Cleared a copied key from the clipboard"});
  EXPECT_EQ(clear_pending(), ClearOutcome::not_pending) << "nothing is pending any more";
}

TEST_F(SecretClipboardTest, WhatWasCopiedSinceIsLeftAlone) {
  auto task = copy("the secret");
  // This text does not come through write_secret, so the clipboard no longer holds what the task
  // was started for; the task still wakes at 60s but must not clear.
  clipboard_->copy_elsewhere("the user's own text");
  advance(60s, 1);
  EXPECT_EQ(task->wait(kWait), ClearOutcome::left_alone);
  EXPECT_EQ(clipboard_->contents(), "the user's own text");
  EXPECT_EQ(logs_.messages(secret_clipboard_log_target),
            std::vector<std::string>{"Left the clipboard alone: something else was copied since the key"});
}

TEST_F(SecretClipboardTest, AReplacedCopyIsNeverClearedAndTheNewerOneKeepsItsOwnDelay) {
  auto first = copy("recovery key");
  advance(30s, 1);
  auto second = copy("cache key");
  const ChangeToken second_token = clipboard_->change_count();
  // Counted from the first copy, the first task is due at 60s and the second, started at 30s, at
  // 90s. Replacing a copy does not wake its task, so two sleepers wait here.
  advance(30s, 2);
  EXPECT_EQ(first->wait(kWait), ClearOutcome::not_pending);
  EXPECT_EQ(clipboard_->contents(), "cache key");
  EXPECT_TRUE(clipboard_->clear_calls().empty()) << "the replaced copy's task asks nothing";

  advance(29s, 1);
  EXPECT_FALSE(second->outcome());
  clock_.advance(1s);
  EXPECT_EQ(second->wait(kWait), ClearOutcome::cleared);
  EXPECT_EQ(clipboard_->clear_calls(), std::vector<ChangeToken>{second_token});
  EXPECT_EQ(clipboard_->contents(), std::nullopt);
}

TEST_F(SecretClipboardTest, TheExitClearsAPendingCopyAtOnceAndTheSleepingTaskDoesNothingMore) {
  EXPECT_EQ(clear_pending(), ClearOutcome::not_pending);
  EXPECT_TRUE(clipboard_->clear_calls().empty());

  auto task = copy("the secret");
  EXPECT_EQ(clear_pending(), ClearOutcome::cleared);
  EXPECT_EQ(clipboard_->contents(), std::nullopt);
  // The clear left the task asleep, so one sleeper still waits; at 60s it finds nothing pending
  // and the count of clear calls stays at 1.
  advance(60s, 1);
  EXPECT_EQ(task->wait(kWait), ClearOutcome::not_pending);
  EXPECT_EQ(clipboard_->clear_calls().size(), 1u);
}

TEST_F(SecretClipboardTest, ARefusingClipboardIsLeftEmptyAndNothingIsScheduled) {
  // With a key stored, the export gets as far as the write, so the failure comes from the
  // clipboard and not from a missing key.
  put_item(KEY_ACCOUNT, testing::key_text_of(7));
  clipboard_->copy_elsewhere("older text");
  clipboard_->refuse_writes(true);

  auto copied = copy_key_to_clipboard(app_, clipboard_, "recovery key", export_recovery_key_with);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), KeyCopyFailure::clipboard_failed);
  EXPECT_EQ(clipboard_->contents(), std::nullopt);
  EXPECT_EQ(clock_.sleepers(), 0u) << "no clearing task";
  EXPECT_EQ(clear_pending(), ClearOutcome::not_pending);
  EXPECT_TRUE(clipboard_->clear_calls().empty());
  EXPECT_EQ(logs_.messages(recovery_key_log_target),
            std::vector<std::string>{"Could not write the recovery key to the clipboard: the pasteboard refused the copy"});
  EXPECT_EQ(logs_.messages(key_copy_log_target), std::vector<std::string>{"Could not copy the recovery key: clipboard_failed"});
}

TEST_F(SecretClipboardTest, AFailingProducerLeavesTheEarlierCopyPending) {
  auto earlier = copy("the secret");
  // No key item: the producer fails before it writes.
  auto copied = copy_key_to_clipboard(app_, clipboard_, "cache key", [](SecretClipboard&) -> Result<ChangeToken, KeyCopyFailure> {
    return std::unexpected(KeyCopyFailure::no_key);
  });
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), KeyCopyFailure::no_key);
  // The one write is the earlier copy's; the failed one wrote nothing and left no second sleeper,
  // so the earlier task still clears at 60s.
  EXPECT_EQ(clipboard_->writes(), 1u);
  advance(60s, 1);
  EXPECT_EQ(earlier->wait(kWait), ClearOutcome::cleared);
  EXPECT_EQ(clock_.sleepers(), 0u);
}

TEST_F(SecretClipboardTest, AClearTheClipboardCannotDoIsLogged) {
  auto task = copy("the secret");
  // Set after the copy so that the write succeeds and the clear fails; the reason given here ends
  // the log message.
  clipboard_->fail_clears("the display is gone");
  advance(60s, 1);
  EXPECT_EQ(task->wait(kWait), ClearOutcome::failed);
  EXPECT_EQ(logs_.messages(secret_clipboard_log_target),
            std::vector<std::string>{"Could not clear a copied key from the clipboard: the display is gone"});
}

}  // namespace
}  // namespace corvanta::keys
