// The cache key: the SQLCipher key under which the orchestrator encrypts its local caches,
// derived from the master key, and its short key id, which the orchestrator records next to
// its caches. Both are HKDF-SHA256 (RFC 5869) with no salt; the orchestrator derives the same
// values from the same master key, so both labels must be the ones it uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "keys/key_copy.hpp"

namespace corvanta::keys {

inline constexpr std::string_view cache_key_log_target = "desktop::cache_key";

// The HKDF info labels of the two derivations: every derivation in the program reads them from
// here. They have to equal the orchestrator's own labels (see the README).
inline constexpr std::string_view CACHE_KEY_LABEL = "corvanta-orchestrator-cache-encryption-key";
inline constexpr std::string_view CACHE_KEY_ID_LABEL = "corvanta-orchestrator-cache-keyid-1";
static_assert(CACHE_KEY_LABEL.size() == 42, "the cache-key label is 42 ASCII characters");
static_assert(CACHE_KEY_ID_LABEL.size() == 35, "the key-id label is 35 ASCII characters");

inline constexpr std::size_t kCacheKeyBytes = 32;
inline constexpr std::size_t kCacheKeyIdBytes = 8;
inline constexpr std::size_t kCacheKeyTextLength = 66;  // "0x" and 64 hexadecimal digits
inline constexpr std::size_t kCacheKeyIdTextLength = 16;

// HKDF-SHA256: extract with `salt` (empty: no salt, that is 32 zero bytes), then expand with
// `info` to `length` bytes (at most 255 * 32). Fails only when the library does.
Result<SecretBytes> hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key,
                                std::span<const std::uint8_t> info, std::size_t length);

// The 32 cache-key bytes of a key text, or item_malformed.
Result<SecretBytes, KeyCopyFailure> derive_cache_key(std::string_view key_text);

// The cache key's text form: "0x" and 64 lower-case hexadecimal digits.
SecretText cache_key_text(std::span<const std::uint8_t> cache_key);

// The key id of cache-key bytes: 16 lower-case hexadecimal digits. Fails only when the
// library does.
Result<std::string> cache_key_id(std::span<const std::uint8_t> cache_key);

// Reads the live key and writes the cache key's text to the clipboard.
Result<ChangeToken, KeyCopyFailure> copy_cache_key_with(SecretClipboard& clipboard);

// Body of the native command copy_cache_key (rejected with the failure word).
Result<void, KeyCopyFailure> copy_cache_key(AppHandle& app, std::shared_ptr<SecretClipboard> clipboard);

}  // namespace corvanta::keys
