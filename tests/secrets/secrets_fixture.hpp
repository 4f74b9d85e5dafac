// What the secrets cases share: the private session's real keyring (tests/secrets/launcher)
// installed as the default keychain and credential store, an application handle with a
// runtime on a virtual clock, and the key items seeded and read through the keyring. CTest runs
// every case in a session of its own, so each starts with an empty, unlocked keyring.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "base/process_env.hpp"
#include "base/runtime.hpp"
#include "keys/jwk.hpp"
#include "keys/keychain_access.hpp"
#include "keys/keyring_store.hpp"
#include "keys/secret_clipboard.hpp"
#include "keys/secret_storage.hpp"
#include "platform/secret_service_keychain.hpp"
#include "support/memory_keychain.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::keys::testing {

inline std::shared_ptr<platform::SecretServiceKeychain> live_keychain() {
  auto keychain = std::make_shared<platform::SecretServiceKeychain>();
  (void)keychain->connect();
  return keychain;
}

// 32 key bytes, all `fill`.
inline std::array<std::uint8_t, kKeyBytes> key_of(std::uint8_t fill) {
  std::array<std::uint8_t, kKeyBytes> key{};
  key.fill(fill);
  return key;
}
inline std::string key_text_of(std::uint8_t fill) { return std::string(jwk_for_key(key_of(fill)).view()); }
inline std::string recovery_key_of(std::uint8_t fill) { return std::string(base64url_encode(key_of(fill)).view()); }
// The encoding of `n` zero bytes: a key of the wrong length for n other than 32.
inline std::string encoded_zeros(std::size_t n) { return std::string(base64url_encode(SecretBytes(n).span()).view()); }

class SecretsTest : public ::testing::Test {
 protected:
  SecretsTest() : keychain_(live_keychain()), scope_(keychain_), app_(root_.path(), clock_, runtime_) {}
  ~SecretsTest() override {
    (void)clear_pending();
    runtime_->shutdown();
  }

  void SetUp() override {
    if (process_env::get("CORVANTA_TEST_KEYRING").value_or("") != "1")
      GTEST_SKIP() << "needs the private keyring of tests/secrets/launcher";
  }

  // Writes an item of the service through the keyring, as another writer would.
  void put_item(std::string_view account, std::string_view text) {
    auto entry = keyring_store::Entry::make(SERVICE, account);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->set_password(text));
  }
  std::optional<std::string> item_text(std::string_view account) {
    auto found = find_item(keychain_.get(), SERVICE, account);
    if (!found || !*found) return std::nullopt;
    auto bytes = (*found)->data.bytes();
    return std::string(bytes.begin(), bytes.end());
  }

  corvanta::testing::TempDir root_;
  std::shared_ptr<Runtime> runtime_ = std::make_shared<Runtime>(2, 2);
  // Goes before the runtime: the sleepers it still keeps are handed back to the runtime's queue.
  corvanta::testing::VirtualClock clock_;
  std::shared_ptr<platform::SecretServiceKeychain> keychain_;
  corvanta::testing::ScopedKeychain scope_;
  corvanta::testing::RecordingAppHandle app_;
};

}  // namespace corvanta::keys::testing
