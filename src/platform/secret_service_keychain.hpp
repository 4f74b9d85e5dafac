// The keychain over the Secret Service (gnome-keyring and kin), through libsecret.
//
// An item is a Secret Service item with a binary secret (its data) and these attributes:
//   xdg:schema            "org.corvanta.Keychain.GenericPassword"
//   service, account      what items are found by
//   label                 the item's label (also its Secret Service label)
//   access-description    the access object's description (absent: no access object)
//   access-trusted-<i>    the access object's trusted application paths, i = 0, 1, ... in order
// Items are created in the collection behind the "default" alias.
//
// Nothing here ever prompts: a locked collection or item answers -25308; every call is bounded by
// a time limit, and an absent or silent service answers -25291.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "keys/keychain.hpp"

namespace corvanta::platform {

class SecretServiceKeychain final : public keys::Keychain {
 public:
  struct Options {
    // Upper bound of one operation, all of its D-Bus calls together.
    std::chrono::milliseconds time_limit{10'000};
  };

  SecretServiceKeychain();
  explicit SecretServiceKeychain(Options options);
  ~SecretServiceKeychain() override;
  SecretServiceKeychain(const SecretServiceKeychain&) = delete;
  SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

  // Connects to the session bus and sets up the service's proxy now (operations otherwise do it
  // on first use, and again after a failed attempt). Fails only when there is no bus to reach; a
  // service that is not running yet shows in the statuses of the operations.
  Result<void> connect();

  Result<std::uint32_t, keys::KeychainStatus> status() override;
  Result<keys::TrustedApplication, keys::KeychainStatus> trusted_application(
      std::optional<std::string_view> path) override;
  Result<keys::FoundItem, keys::KeychainStatus> find_generic_password(std::string_view service,
                                                                      std::string_view account) override;
  Result<void, keys::KeychainStatus> add_generic_password(const keys::NewItem& item) override;
  Result<void, keys::KeychainStatus> update_data(const keys::ItemRef& item,
                                                 std::span<const std::uint8_t> data) override;
  Result<void, keys::KeychainStatus> delete_item(const keys::ItemRef& item) override;
  Result<keys::ItemAttributes, keys::KeychainStatus> attributes(const keys::ItemRef& item) override;

  // Locks the default collection (no prompt is needed for that). Tests use it to reach the
  // locked state; the program never locks the user's keychain.
  Result<void, keys::KeychainStatus> lock_default_collection();

 private:
  struct State;
  Options options_;
  std::mutex mutex_;  // one operation at a time
  std::unique_ptr<State> state_;
};

// The process's Secret Service keychain (connected on first use).
std::shared_ptr<SecretServiceKeychain> live_keychain();

}  // namespace corvanta::platform
