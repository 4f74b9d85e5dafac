/*
 * Imitates a clipboard with a change counter whose value serves as the token for a written secret.
 * Clearing succeeds only while the counter still equals that token, so text copied later survives.
 * Refusals and clear errors can be switched on.
 */
#include "support/recording_clipboard.hpp"

namespace corvanta::testing {

Result<keys::ChangeToken> RecordingClipboard::write_secret(std::string_view text) {
  std::lock_guard g(mutex_);
  ++writes_;
  // A refused write advances the counter too, because it empties the clipboard; earlier tokens go
  // stale.
  ++changes_;
  if (refuse_) {
    contents_.reset();
    return fail(std::string(keys::clipboard_refused_text));
  }
  contents_ = std::string(text);
  return changes_;
}

Result<bool> RecordingClipboard::clear_if_unchanged(keys::ChangeToken token) {
  std::lock_guard g(mutex_);
  // Recorded before the checks, so failed and stale attempts are listed as well.
  clear_calls_.push_back(token);
  if (clear_error_) return fail(*clear_error_);
  // If a write answered 5 and `copy_elsewhere` moved the counter to 6, clearing with 5 answers
  // false and keeps the new text.
  if (token != changes_) return false;
  contents_.reset();
  // Clearing is a change itself, so the same token cannot clear twice.
  ++changes_;
  return true;
}

void RecordingClipboard::copy_elsewhere(std::string text) {
  std::lock_guard g(mutex_);
  contents_ = std::move(text);
  ++changes_;
}

void RecordingClipboard::refuse_writes(bool refuse) {
  std::lock_guard g(mutex_);
  refuse_ = refuse;
}

void RecordingClipboard::fail_clears(std::optional<std::string> error) {
  std::lock_guard g(mutex_);
  clear_error_ = std::move(error);
}

std::optional<std::string> RecordingClipboard::contents() const {
  std::lock_guard g(mutex_);
  return contents_;
}

keys::ChangeToken RecordingClipboard::change_count() const {
  std::lock_guard g(mutex_);
  return changes_;
}

std::size_t RecordingClipboard::writes() const {
  std::lock_guard g(mutex_);
  return writes_;
}

std::vector<keys::ChangeToken> RecordingClipboard::clear_calls() const {
  std::lock_guard g(mutex_);
  return clear_calls_;
}

}  // namespace corvanta::testing
