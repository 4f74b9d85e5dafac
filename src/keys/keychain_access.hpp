// Keychain access: the program's items and the few keychain operations every key module uses.
//
// Each operation takes an optional keychain; none (nullptr) means the process's default keychain
// (the one the program's entry installed with `set_default_keychain`: the Secret Service in the
// program, a double in tests; without one every operation fails with kStatusNoDefaultKeychain). Statuses are
// those of keys/keychain.hpp; -25300 always means "absent" and is never answered as a failure.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "keys/keychain.hpp"

namespace corvanta::keys {

// Every item of the program is a generic-password item of this service.
inline constexpr std::string_view SERVICE = "Corvanta";
// The master key text.
inline constexpr std::string_view KEY_ACCOUNT = "ENCRYPTION::KEY";
// The holding copy of a master key text while the key item is re-created or replaced.
inline constexpr std::string_view HOLDING_ACCOUNT = "ENCRYPTION::KEY::MIGRATING";
inline constexpr std::string_view EHR_KEYPAIRS_ACCOUNT = "EHR::BACKEND::KEYPAIRS";
inline constexpr std::string_view PROXY_PASSWORD_ACCOUNT = "PROXY::PASSWORD";

// The default keychain (nullptr while none is installed). Answers the keychain that was
// installed before.
std::shared_ptr<Keychain> default_keychain();
std::shared_ptr<Keychain> set_default_keychain(std::shared_ptr<Keychain> keychain);

// The item's data (a copy) and a reference to it; nullopt when absent; or the failing status.
Result<std::optional<FoundItem>, KeychainStatus> find_item(Keychain* keychain, std::string_view service,
                                                           std::string_view account);

// Deletes the item; an absent item counts as deleted.
Result<void, KeychainStatus> delete_generic_password(Keychain* keychain, std::string_view service,
                                                     std::string_view account);

// Creates an item whose label is the service text and whose access object, described by
// `access_description`, trusts the running program followed by each of `trusted_paths` in order.
// Never replaces an item: over an existing one it fails with -25299, so callers delete first.
// A path with a NUL character, or a length past 32 bits, fails with -50.
Result<void, KeychainStatus> create_generic_password_with_access(
    Keychain* keychain, std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
    std::span<const std::filesystem::path> trusted_paths, std::string_view access_description);

// Sets an item's data: an existing item keeps its label and access object; otherwise a new item
// without an access object (label: the service text) is added.
Result<void, KeychainStatus> set_generic_password(Keychain* keychain, std::string_view service,
                                                  std::string_view account, std::span<const std::uint8_t> data);

// The keychain's lock state bits (see keys/keychain.hpp).
Result<std::uint32_t, KeychainStatus> keychain_status(Keychain* keychain);

// Locked only when the status can be read and lacks the unlocked bit; a failing read counts as
// unlocked (the operations that follow report their own failure).
bool keychain_is_locked(Keychain* keychain);

}  // namespace corvanta::keys
