// A keychain in memory for tests, with the live keychain's rules (create never replaces, item
// texts are UTF-8 without NUL, a locked keychain answers -25308) and the means to reach every
// failure: statuses injected per operation and call, a lock switch, a hook before each call, a
// count of writes, and a look at each item's label and access object.
//
// Installing it as the process's default keychain and credential store:
//
//   auto keychain = std::make_shared<MemoryKeychain>();
//   ScopedKeychain scope(keychain);   // default keychain + a store over it, restored afterwards
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "keys/keychain.hpp"
#include "keys/keyring_store.hpp"

namespace corvanta::testing {

enum class KeychainOp { status, trusted_application, find, add, update, remove, attributes };

struct StoredItem {
  std::string service;
  std::string account;
  std::string label;
  std::optional<keys::Access> access;
  SecretBytes data;
};

class MemoryKeychain final : public keys::Keychain {
 public:
  // `running_program`: the path `trusted_application(nullopt)` answers (default: this test
  // executable).
  MemoryKeychain();
  explicit MemoryKeychain(std::string running_program);

  // ---- the keychain ----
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

  // ---- faults ----
  // The `nth` next call of `op` (1: the very next one) fails with `status`, once.
  void fail_call(KeychainOp op, keys::KeychainStatus status, std::size_t nth = 1);
  // Every call of `op` fails with `status` until `clear_faults`.
  void fail_always(KeychainOp op, keys::KeychainStatus status);
  void clear_faults();
  // Locked: `status` lacks the unlocked bit and every item operation answers -25308.
  void set_locked(bool locked);
  // Runs before each call (outside the keychain's lock, so it may call `put`, `replace_data`...);
  // a status it answers fails that call. The service and account are those of the item the call
  // is about (empty for status and trusted_application).
  using Hook = std::function<std::optional<keys::KeychainStatus>(KeychainOp, const std::string& service,
                                                                 const std::string& account)>;
  void set_hook(Hook hook);

  // ---- a look inside (none of these counts as a call or a write) ----
  std::optional<StoredItem> item(std::string_view service, std::string_view account) const;
  std::size_t item_count() const;
  // Successful adds, updates and deletes so far.
  std::size_t writes() const;
  // Calls of `op` so far, failed ones included.
  std::size_t calls(KeychainOp op) const;
  const std::string& running_program() const { return running_program_; }

  // Seeds an item (no write counted): label the service, no access object unless given.
  void put(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
           std::optional<keys::Access> access = std::nullopt);
  void put(std::string_view service, std::string_view account, std::string_view text,
           std::optional<keys::Access> access = std::nullopt);
  // Changes an item's data behind the program's back (no write counted); false when absent.
  bool replace_data(std::string_view service, std::string_view account, std::span<const std::uint8_t> data);
  bool erase(std::string_view service, std::string_view account);

 private:
  struct Slot {
    std::uint64_t id;
    StoredItem item;
  };
  struct Fault {
    KeychainOp op;
    keys::KeychainStatus status;
    std::size_t remaining;  // calls to let pass first; always-faults never count down
    bool always;
  };

  // Counts the call and answers an injected status, if any. Takes the lock itself.
  std::optional<keys::KeychainStatus> enter(KeychainOp op, const std::string& service, const std::string& account);
  Slot* slot_for(const keys::ItemRef& ref);
  Slot* slot_for(std::string_view service, std::string_view account);
  std::pair<std::string, std::string> names_of(const keys::ItemRef& ref) const;

  const std::string running_program_;
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::uint64_t next_id_ = 1;
  std::vector<Fault> faults_;
  std::map<KeychainOp, std::size_t> calls_;
  std::size_t writes_ = 0;
  bool locked_ = false;
  Hook hook_;
};

// Installs a keychain as the process's default keychain and a credential store over it as the
// default store for the scope's lifetime, then puts back what was there.
class ScopedKeychain {
 public:
  explicit ScopedKeychain(std::shared_ptr<keys::Keychain> keychain);
  ~ScopedKeychain();
  ScopedKeychain(const ScopedKeychain&) = delete;
  ScopedKeychain& operator=(const ScopedKeychain&) = delete;

 private:
  std::shared_ptr<keys::Keychain> previous_keychain_;
  std::shared_ptr<keys::keyring_store::CredentialStore> previous_store_;
};

// Installs a credential store (or none) as the default store for the scope's lifetime.
class ScopedCredentialStore {
 public:
  explicit ScopedCredentialStore(std::shared_ptr<keys::keyring_store::CredentialStore> store);
  ~ScopedCredentialStore();
  ScopedCredentialStore(const ScopedCredentialStore&) = delete;
  ScopedCredentialStore& operator=(const ScopedCredentialStore&) = delete;

 private:
  std::shared_ptr<keys::keyring_store::CredentialStore> previous_;
};

}  // namespace corvanta::testing
