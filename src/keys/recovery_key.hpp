// The recovery key: the 32 master key bytes in URL-safe base64 without padding (43
// characters), the same text as the `k` value of a key text this program writes. The user
// copies it to the clipboard and may later type it back in (key_restore.hpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/result.hpp"
#include "keys/key_copy.hpp"

namespace corvanta::keys {

inline constexpr std::string_view recovery_key_log_target = "desktop::recovery_key";
inline constexpr std::size_t kRecoveryKeyLength = 43;

// Reads the live key and writes its recovery key to the clipboard.
Result<ChangeToken, KeyCopyFailure> export_recovery_key_with(SecretClipboard& clipboard);

// Body of the native command export_recovery_key (rejected with the failure word).
Result<void, KeyCopyFailure> export_recovery_key(AppHandle& app, std::shared_ptr<SecretClipboard> clipboard);

}  // namespace corvanta::keys
