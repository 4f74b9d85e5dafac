// The secret clipboard: copying a secret (the recovery key, the cache key) to the system
// clipboard and clearing it again after a delay, unless something else was copied since.
//
// At most one copy is pending at any time: a newer copy replaces the older one, whose clearing
// task then does nothing when it wakes (the newer write has already overwritten the secret).
// The exit handling clears a still-pending copy at once (`clear_pending`).
//
// Locks: WRITING (a write with its scheduling, a delayed clear, the exit clear) comes before
// PENDING, and before KEY_LOCK: the producers read the key while WRITING is held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/app_handle.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"

namespace corvanta::keys {

inline constexpr std::string_view secret_clipboard_log_target = "desktop::secret_clipboard";
// What a clipboard that refuses a copy answers.
inline constexpr std::string_view clipboard_refused_text = "the pasteboard refused the copy";

// Counts the clipboard's changes: a copy is cleared only while the count still equals the one
// its write answered.
using ChangeToken = std::int64_t;

// A clipboard that can hold a secret.
class SecretClipboard {
 public:
  virtual ~SecretClipboard() = default;
  // Writes the secret, marked for clipboard tools as one they neither show nor keep; answers
  // the change count after the write. A clipboard that refuses is left empty.
  virtual Result<ChangeToken> write_secret(std::string_view text) = 0;
  // Clears the clipboard when its change count still equals `token`; answers whether it did.
  virtual Result<bool> clear_if_unchanged(ChangeToken token) = 0;
};

// The program's clipboard (the shell installs the desktop's); none until one is installed.
std::shared_ptr<SecretClipboard> system_clipboard();
// Installs it; answers the one installed before.
std::shared_ptr<SecretClipboard> set_system_clipboard(std::shared_ptr<SecretClipboard> clipboard);

// How one clearing task ended.
enum class ClearOutcome {
  cleared,      // the copy was still on the clipboard and is gone
  left_alone,   // something else was copied since
  failed,       // the clipboard could not be asked
  not_pending,  // a newer copy replaced this one, or the exit handling cleared it
};

// The handle of a clearing task. Nobody has to wait for it.
class ClearTask {
 public:
  explicit ClearTask(std::uint64_t copy_number) : copy_number_(copy_number) {}
  std::uint64_t copy_number() const { return copy_number_; }
  // The outcome once the task has run.
  std::optional<ClearOutcome> outcome() const;
  // Blocks (real time, bounded) until the task has run; answers its outcome.
  std::optional<ClearOutcome> wait(std::chrono::milliseconds timeout) const;

  void finish(ClearOutcome outcome);

 private:
  const std::uint64_t copy_number_;
  mutable std::mutex mutex_;
  mutable std::condition_variable done_;
  std::optional<ClearOutcome> outcome_;
};

namespace detail {
// WRITING, taken.
std::unique_lock<std::mutex> lock_writing();
}  // namespace detail

// Records the copy of `token` as the pending one (replacing any other) and starts its clearing
// task on the application's runtime: after `delay` on the application's clock it clears the
// copy if it is still the pending one and still on the clipboard. The caller holds WRITING.
std::shared_ptr<ClearTask> clear_later(AppHandle& app, std::shared_ptr<SecretClipboard> clipboard, ChangeToken token,
                                       Clock::steady::duration delay);

// Runs `producer` (which writes a secret to the clipboard and answers the change token, or its
// own failure) under WRITING and schedules the clearing. The producer's failure is answered
// unchanged; then nothing is pending that was not pending before and nothing is scheduled.
template <typename Producer>
auto write_and_clear_later(AppHandle& app, std::shared_ptr<SecretClipboard> clipboard, Producer&& producer,
                           Clock::steady::duration delay)
    -> Result<std::shared_ptr<ClearTask>,
              typename std::invoke_result_t<Producer&, SecretClipboard&>::error_type> {
  auto writing = detail::lock_writing();
  auto token = producer(*clipboard);
  if (!token) return std::unexpected(std::move(token).error());
  return clear_later(app, std::move(clipboard), *token, delay);
}

// Clears the pending copy at once, if there is one (the exit handling, after the orchestrator
// was stopped). Answers what came of it: not_pending when nothing was pending.
ClearOutcome clear_pending();

}  // namespace corvanta::keys
