// Copying a secret derived from the master key (the recovery key, the cache key) to the
// clipboard: reading the live key, turning its text back into key bytes, and the copy itself,
// which the secret clipboard clears again 60 seconds later unless something else was copied.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "keys/secret_clipboard.hpp"

namespace corvanta::keys {

inline constexpr std::string_view key_copy_log_target = "desktop::key_copy";

// How long a copied key stays on the clipboard.
inline constexpr std::chrono::seconds key_copy_clear_delay{60};

// Why a copy failed.
enum class KeyCopyFailure { no_key, item_unreadable, item_malformed, clipboard_failed };

// "no_key", "item_unreadable", "item_malformed", "clipboard_failed".
std::string_view word(KeyCopyFailure failure);

// The live key text (the key item, else the holding item); none when neither exists. Takes
// KEY_LOCK for the read only.
Result<std::optional<SecretText>, KeyCopyFailure> read_master_jwk();

// The 32 key bytes of a key text, or item_malformed.
Result<SecretBytes, KeyCopyFailure> master_key_bytes(std::string_view key_text);

// Writes a key's text form to the clipboard: the change token, or clipboard_failed after the
// refusal was logged at warn under `target` as "<what_failed>: <the clipboard's error>".
Result<ChangeToken, KeyCopyFailure> write_key_text(SecretClipboard& clipboard, const SecretText& text,
                                                   std::string_view target, std::string_view what_failed);

// Writes a secret to the clipboard and answers the change token.
using KeyProducer = std::function<Result<ChangeToken, KeyCopyFailure>(SecretClipboard&)>;

// Runs `producer` against `clipboard` (none: clipboard_failed, and the key is not read),
// schedules the clearing after `delay` and logs the result under `desktop::key_copy`.
Result<void, KeyCopyFailure> copy_key_to_clipboard(AppHandle& app, std::shared_ptr<SecretClipboard> clipboard,
                                                   std::string_view what, const KeyProducer& producer,
                                                   Clock::steady::duration delay = key_copy_clear_delay);

}  // namespace corvanta::keys
