// The keychain: generic-password items found by service and account, each with raw byte data
// (possibly empty, possibly not UTF-8), a label, and an access object (a description and the
// ordered list of trusted application paths) that is fixed when the item is created.
//
// Every operation answers a keychain status on failure, as signed 32-bit numbers:
//   -25300  the item does not exist (never a failure of its own: callers read it as "absent")
//   -25299  an item with this service and account exists already (create never replaces)
//   -25308  the keychain is locked and may not ask the user (nothing here ever prompts)
//   -25307  there is no default keychain
//   -25291  no keychain service is reachable
//   -50     a bad parameter (a text with a NUL or not UTF-8, a length past 32 bits)
//   -36     any other failure talking to the keychain service
//
// Two implementations: platform/secret_service_keychain (the Secret Service over D-Bus) and, for
// tests, tests/support/memory_keychain.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/os_utils.hpp"
#include "base/result.hpp"
#include "base/secret_buffer.hpp"

namespace corvanta::keys {

using KeychainStatus = std::int32_t;

inline constexpr KeychainStatus kStatusItemNotFound = -25300;
inline constexpr KeychainStatus kStatusDuplicateItem = -25299;
inline constexpr KeychainStatus kStatusInteractionNotAllowed = -25308;
inline constexpr KeychainStatus kStatusNoDefaultKeychain = -25307;
inline constexpr KeychainStatus kStatusNotAvailable = -25291;
inline constexpr KeychainStatus kStatusBadParameter = -50;
inline constexpr KeychainStatus kStatusIoFailure = -36;

// Bits of `Keychain::status`.
inline constexpr std::uint32_t kKeychainUnlocked = 1;
inline constexpr std::uint32_t kKeychainReadable = 2;
inline constexpr std::uint32_t kKeychainWritable = 4;

// The reason text of a failing status: "OSStatus -25308".
inline std::string status_reason(KeychainStatus status) { return fmt::format("OSStatus {}", status); }

// An application an access object trusts, known by its executable path.
struct TrustedApplication {
  std::string path;
  bool operator==(const TrustedApplication&) const = default;
};

// Who may read an item without asking: fixed when the item is created.
struct Access {
  std::string description;
  std::vector<TrustedApplication> trusted;  // the creating program first
  bool operator==(const Access&) const = default;
};

// A handle to one item, valid for the keychain that gave it.
struct ItemRef {
  std::string id;
  bool operator==(const ItemRef&) const = default;
};

struct FoundItem {
  SecretBytes data;
  ItemRef ref;
};

// What an item carries besides its data.
struct ItemAttributes {
  std::string service;
  std::string account;
  std::string label;
  std::optional<Access> access;  // none for items created without one
  bool operator==(const ItemAttributes&) const = default;
};

struct NewItem {
  std::string_view service;
  std::string_view account;
  std::string_view label;
  std::span<const std::uint8_t> data;
  const Access* access = nullptr;  // none: the item trusts nobody in particular
};

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The lock state: kKeychainUnlocked | kKeychainReadable | kKeychainWritable bits.
  virtual Result<std::uint32_t, KeychainStatus> status() = 0;

  // A trusted-application reference: the running program when `path` is none.
  virtual Result<TrustedApplication, KeychainStatus> trusted_application(std::optional<std::string_view> path) = 0;

  // The generic-password item of this service and account; -25300 when there is none.
  virtual Result<FoundItem, KeychainStatus> find_generic_password(std::string_view service,
                                                                  std::string_view account) = 0;

  // Adds an item; -25299 when one of the same service and account exists.
  virtual Result<void, KeychainStatus> add_generic_password(const NewItem& item) = 0;

  // Replaces the data of an item; its label and access object stay.
  virtual Result<void, KeychainStatus> update_data(const ItemRef& item, std::span<const std::uint8_t> data) = 0;

  virtual Result<void, KeychainStatus> delete_item(const ItemRef& item) = 0;

  virtual Result<ItemAttributes, KeychainStatus> attributes(const ItemRef& item) = 0;
};

// Whether item data is well-formed UTF-8.
inline bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  return os::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A text an item may carry in its service, account, label, access description or trusted path:
// UTF-8 without NUL characters.
inline bool is_item_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos && os::is_valid_utf8(text);
}

}  // namespace corvanta::keys
