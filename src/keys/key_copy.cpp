/*
 * Reads the master key text, decodes it, and puts key texts on the clipboard with a later
 * clearing. Each step reduces its own errors to one of four failure words for the caller, and most
 * of them log the detail. A producer passed to copy_key_to_clipboard joins the steps: it reads,
 * formats and writes, and hands back the clipboard's change token.
 */
#include "keys/key_copy.hpp"

#include <mutex>

#include "base/log.hpp"
#include "keys/jwk.hpp"
#include "keys/secret_storage.hpp"

namespace corvanta::keys {
namespace {
constexpr std::string_view T = key_copy_log_target;
}  // namespace

std::string_view word(KeyCopyFailure failure) {
  switch (failure) {
    case KeyCopyFailure::no_key: return "no_key";
    case KeyCopyFailure::item_unreadable: return "item_unreadable";
    case KeyCopyFailure::item_malformed: return "item_malformed";
    case KeyCopyFailure::clipboard_failed: return "clipboard_failed";
  }
  // Reached only by a value outside the enumerators, which still gets a known word.
  return "item_unreadable";
}

Result<std::optional<SecretText>, KeyCopyFailure> read_master_jwk() {
  // Held until the function returns, so opening the entry and reading it happen under one lock.
  std::lock_guard key_lock(KEY_LOCK);
  auto entry = key_entry();
  if (!entry) {
    log::warn(T, "Could not open ENCRYPTION::KEY: {}", entry.error().name());
    return std::unexpected(KeyCopyFailure::item_unreadable);
  }
  auto read = read_live_key(*entry);
  if (read.is_present()) return std::optional<SecretText>(std::move(read.text));
  // No key is a success without a value, kept apart from a failed read so that the caller can
  // answer no_key.
  if (read.is_absent()) return std::optional<SecretText>();
  log::warn(T, "Could not read ENCRYPTION::KEY: {}", read.reason);
  return std::unexpected(KeyCopyFailure::item_unreadable);
}

Result<SecretBytes, KeyCopyFailure> master_key_bytes(std::string_view key_text) {
  auto jwk = parse_jwk(key_text);
  // The parser's reason is dropped here; a bad text and a `k` of the wrong length look the same to
  // the caller.
  if (!jwk) return std::unexpected(KeyCopyFailure::item_malformed);
  auto bytes = decode_k(jwk->k.view());
  if (!bytes) return std::unexpected(KeyCopyFailure::item_malformed);
  return std::move(*bytes);
}

Result<ChangeToken, KeyCopyFailure> write_key_text(SecretClipboard& clipboard, const SecretText& text,
                                                   std::string_view target, std::string_view what_failed) {
  auto token = clipboard.write_secret(text.view());
  if (!token) {
    // The caller supplies the log target and the wording, so the entry appears under the key being
    // copied. The text itself is not logged.
    log::warn(target, "{}: {}", what_failed, token.error().message());
    return std::unexpected(KeyCopyFailure::clipboard_failed);
  }
  return *token;
}

Result<void, KeyCopyFailure> copy_key_to_clipboard(AppHandle& app, std::shared_ptr<SecretClipboard> clipboard,
                                                   std::string_view what, const KeyProducer& producer,
                                                   Clock::steady::duration delay) {
  // The starting value is the answer when there is no clipboard, in which case the producer does
  // not run and no key is read.
  Result<std::shared_ptr<ClearTask>, KeyCopyFailure> copied = std::unexpected(KeyCopyFailure::clipboard_failed);
  if (clipboard) copied = write_and_clear_later(app, std::move(clipboard), producer, delay);
  if (!copied) {
    log::warn(T, "Could not copy the {}: {}", what, word(copied.error()));
    return std::unexpected(copied.error());
  }
  // The clearing task runs on by itself; nothing waits for it.
  log::info(T, "Copied the {} to the clipboard", what);
  return {};
}

}  // namespace corvanta::keys
