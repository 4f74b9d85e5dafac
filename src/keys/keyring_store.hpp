// The default credential store: entries by service and account, with "get password" and
// "set password", over the keychain's generic-password items (the same items the keychain access
// functions see). `init` installs the live one at program start; every operation fails with
// "NoDefaultStore" while none is installed.
//
// Failures carry a kind; the kind's name is the failure text callers pass on. A missing entry is
// `NoEntry`, which callers read as "absent", never as a failure of its own.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "keys/keychain.hpp"

namespace corvanta::keys::keyring_store {

enum class ErrorKind {
  PlatformFailure,      // the keychain failed (the detail names its status)
  NoStorageAccess,      // the keychain is locked or cannot be reached
  NoEntry,              // no such entry
  BadEncoding,          // the entry's data is not UTF-8 where a password was asked for
  BadDataFormat,        // the entry's data has a form the store does not take
  BadStoreFormat,       // the store itself is in a form it does not understand
  TooLong,              // a name or the data is too long for the store
  Invalid,              // a bad argument (an empty service or account, a NUL character, ...)
  Ambiguous,            // more than one entry answers
  NoDefaultStore,       // no store is installed
  NotSupportedByStore,  // the store cannot do this
};

std::string_view kind_name(ErrorKind kind);

struct StoreError {
  ErrorKind kind;
  std::string detail;  // for logs and tests; never a secret

  std::string_view name() const { return kind_name(kind); }
  bool operator==(const StoreError&) const = default;
};

template <typename T>
using StoreResult = Result<T, StoreError>;

// What a credential store does.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual StoreResult<SecretBytes> get_secret(std::string_view service, std::string_view account) = 0;
  virtual StoreResult<void> set_secret(std::string_view service, std::string_view account,
                                       std::span<const std::uint8_t> secret) = 0;
  virtual StoreResult<void> delete_credential(std::string_view service, std::string_view account) = 0;
};

// The store over a keychain's generic-password items. A new entry becomes an item labelled with
// the service text and without an access object; setting an existing entry replaces its data and
// keeps its label and access object.
class KeychainCredentialStore final : public CredentialStore {
 public:
  explicit KeychainCredentialStore(std::shared_ptr<Keychain> keychain);

  StoreResult<SecretBytes> get_secret(std::string_view service, std::string_view account) override;
  StoreResult<void> set_secret(std::string_view service, std::string_view account,
                               std::span<const std::uint8_t> secret) override;
  StoreResult<void> delete_credential(std::string_view service, std::string_view account) override;

 private:
  std::shared_ptr<Keychain> keychain_;
};

// The kind a keychain status stands for in the store.
StoreError error_for_status(KeychainStatus status);

// One entry of a store, found by service and account.
class Entry {
 public:
  // The entry in the default store: NoDefaultStore when none is installed, Invalid for an empty
  // service or account.
  static StoreResult<Entry> make(std::string_view service, std::string_view account);

  Entry(std::shared_ptr<CredentialStore> store, std::string service, std::string account);

  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

  // The data as text; BadEncoding when it is not UTF-8.
  StoreResult<SecretText> get_password() const;
  StoreResult<SecretBytes> get_secret() const;
  StoreResult<void> set_password(std::string_view password) const;
  StoreResult<void> set_secret(std::span<const std::uint8_t> secret) const;
  // An absent entry answers NoEntry.
  StoreResult<void> delete_credential() const;

 private:
  std::shared_ptr<CredentialStore> store_;
  std::string service_;
  std::string account_;
};

// Installs the store over `keychain` (the program's entry hands in the live Secret Service) as
// the default store, when `connected` (the outcome of reaching that keychain) is a success.
// Otherwise there is no default store; the failure is logged at error under
// `desktop::keyring_store` and kept, because the program calls this before its logger exists.
void init(std::shared_ptr<Keychain> keychain, const Status& connected);

// The text of the kept failure of `init`, if it failed.
std::optional<std::string> init_failure();

// Logs the kept failure of `init` again, once, now that the logger exists. No-op otherwise.
void log_init_failure();

// The installed store, or nullptr.
std::shared_ptr<CredentialStore> default_store();

// Installs a store (tests: one over a memory keychain); nullptr leaves no store. Answers the
// store that was installed before.
std::shared_ptr<CredentialStore> set_default_store(std::shared_ptr<CredentialStore> store);

// Drops the default store (the exit sequence); later operations fail with NoDefaultStore.
void drop_default_store();

}  // namespace corvanta::keys::keyring_store
