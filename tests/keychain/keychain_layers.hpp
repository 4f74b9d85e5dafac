// The two keychain layers a test body runs on: the memory keychain and the Secret Service (a
// real gnome-keyring in the private session that tests/keychain/launcher starts). A parameterised
// fixture installs the layer as the default keychain and a credential store over it as the
// default store, so the keychain road and the store road see the same items.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <optional>
#include <string>

#include "keys/keychain.hpp"
#include "support/memory_keychain.hpp"
#include "platform/secret_service_keychain.hpp"

namespace corvanta::testing {

enum class LayerKind { memory, secret_service };

std::string layer_name(const ::testing::TestParamInfo<LayerKind>& info);
void PrintTo(LayerKind kind, std::ostream* out);

// Whether the launcher started a keyring for this process.
bool keyring_expected();

// Counts the writes that pass through it (the live keychain has no counter of its own).
class CountingKeychain final : public keys::Keychain {
 public:
  explicit CountingKeychain(std::shared_ptr<keys::Keychain> inner) : inner_(std::move(inner)) {}

  std::size_t writes() const { return writes_; }

  Result<std::uint32_t, keys::KeychainStatus> status() override { return inner_->status(); }
  Result<keys::TrustedApplication, keys::KeychainStatus> trusted_application(
      std::optional<std::string_view> path) override {
    return inner_->trusted_application(path);
  }
  Result<keys::FoundItem, keys::KeychainStatus> find_generic_password(std::string_view service,
                                                                      std::string_view account) override {
    return inner_->find_generic_password(service, account);
  }
  Result<void, keys::KeychainStatus> add_generic_password(const keys::NewItem& item) override {
    return count(inner_->add_generic_password(item));
  }
  Result<void, keys::KeychainStatus> update_data(const keys::ItemRef& item,
                                                 std::span<const std::uint8_t> data) override {
    return count(inner_->update_data(item, data));
  }
  Result<void, keys::KeychainStatus> delete_item(const keys::ItemRef& item) override {
    return count(inner_->delete_item(item));
  }
  Result<keys::ItemAttributes, keys::KeychainStatus> attributes(const keys::ItemRef& item) override {
    return inner_->attributes(item);
  }

 private:
  Result<void, keys::KeychainStatus> count(Result<void, keys::KeychainStatus> r) {
    if (r) ++writes_;
    return r;
  }
  std::shared_ptr<keys::Keychain> inner_;
  std::size_t writes_ = 0;
};

class KeychainLayerTest : public ::testing::TestWithParam<LayerKind> {
 protected:
  void SetUp() override;
  void TearDown() override;

  keys::Keychain& keychain() { return *keychain_; }
  keys::Keychain* chain() { return keychain_.get(); }
  std::size_t writes() const;
  // The path the keychain trusts as the running program.
  std::string running_program();
  // Locks the keychain: the memory one by its switch, the live one by locking its collection.
  void lock();
  // Stores an item the way another writer would (no access object).
  void seed(std::string_view account, std::span<const std::uint8_t> data);
  void seed(std::string_view account, std::string_view text);
  // The item's data and attributes as the keychain has them now (nullopt when absent).
  struct Snapshot {
    SecretBytes data;
    keys::ItemAttributes attributes;
  };
  std::optional<Snapshot> snapshot(std::string_view account);

  std::shared_ptr<MemoryKeychain> memory_;                     // memory layer
  std::shared_ptr<platform::SecretServiceKeychain> live_;      // live layer

 private:
  void remove_test_items();
  std::shared_ptr<CountingKeychain> counting_;  // live layer
  std::shared_ptr<keys::Keychain> keychain_;
  std::unique_ptr<ScopedKeychain> scope_;
  bool locked_ = false;
};

// Accounts of the service `Corvanta` that the tests use; the live layer clears them before and
// after each test, since a keyring outlives one test when the binary is run by hand.
inline constexpr std::string_view kTestAccount = "TEST::ITEM";

// Unlocks the default collection of the private gnome-keyring with the launcher's password,
// without a prompt. Answers an error text on failure.
std::optional<std::string> unlock_test_keyring();

}  // namespace corvanta::testing
