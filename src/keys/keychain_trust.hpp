// Keychain trust: making the master key item trust the orchestrator's executable without ever
// losing the key. An item's access list is fixed when it is created, so trusting a new
// executable means creating the item anew: the key is first copied into a holding item, the
// main item is deleted, created again with the access list, read back and compared, and only
// then is the holding copy dropped. At every point the key is in the main item, the holding
// item, or both; the next trust step repairs whatever an interruption left.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "keys/keychain.hpp"

namespace corvanta::keys {

// The result of the trust step.
struct TrustOutcome {
  enum class Kind { recreated, already_trusted, restored_from_holding, no_key, failed };
  Kind kind;
  std::optional<std::string> reason;  // failed only

  static TrustOutcome failed(std::string why) { return {Kind::failed, std::move(why)}; }
  std::string_view word() const;
  bool operator==(const TrustOutcome&) const = default;
};

// Creates ENCRYPTION::KEY with `bytes` and an access list trusting `executable`, then reads it
// back; other bytes (or none) delete it again with "ReadBackMismatch".
Result<void> create_original_checked(Keychain* keychain, const std::filesystem::path& executable,
                                     std::span<const std::uint8_t> bytes);

// Makes the key item trust `executable`, repairing an interrupted earlier run. Callers hold
// KEY_LOCK and have checked that the keychain is not locked.
TrustOutcome trust_orchestrator(Keychain* keychain, const std::filesystem::path& executable,
                                const std::filesystem::path& marker_dir);

// Writes a new key text into ENCRYPTION::KEY with an access list trusting `executable`. The
// trust marker is not touched. Callers hold KEY_LOCK.
Result<void> replace_key_trusting_orchestrator(Keychain* keychain, const std::filesystem::path& executable,
                                               const SecretText& new_key);

}  // namespace corvanta::keys
