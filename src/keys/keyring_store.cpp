/*
 * Keeps secrets by service and account over a keychain, and holds the process-wide default store.
 * An Entry takes its own share of the default store when made and forwards each operation to it;
 * the keychain-backed store then turns keychain statuses into error kinds. The installed store and
 * the kept init failure share one mutex, which is not held during an entry's keychain work.
 * Entries can be made only after `init` or `set_default_store` has installed a store.
 */
#include "keys/keyring_store.hpp"

#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "keys/keychain_access.hpp"

namespace corvanta::keys::keyring_store {

namespace {

constexpr std::string_view log_target = "desktop::keyring_store";

std::mutex store_mutex;
std::shared_ptr<CredentialStore> installed;  // guarded by store_mutex
std::optional<std::string> kept_failure;     // guarded by store_mutex
// Limits `log_init_failure` to one line per failed `init`, which resets it.
bool failure_logged_again = false;           // guarded by store_mutex

std::unexpected<StoreError> store_failure(ErrorKind kind, std::string detail = {}) {
  return std::unexpected(StoreError{kind, std::move(detail)});
}

}  // namespace

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::PlatformFailure: return "PlatformFailure";
    case ErrorKind::NoStorageAccess: return "NoStorageAccess";
    case ErrorKind::NoEntry: return "NoEntry";
    case ErrorKind::BadEncoding: return "BadEncoding";
    case ErrorKind::BadDataFormat: return "BadDataFormat";
    case ErrorKind::BadStoreFormat: return "BadStoreFormat";
    case ErrorKind::TooLong: return "TooLong";
    case ErrorKind::Invalid: return "Invalid";
    case ErrorKind::Ambiguous: return "Ambiguous";
    case ErrorKind::NoDefaultStore: return "NoDefaultStore";
    case ErrorKind::NotSupportedByStore: return "NotSupportedByStore";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return "PlatformFailure";
}

// Locked, unreachable and uninstalled keychains share one kind, and a status without a case of its
// own becomes PlatformFailure. The detail keeps the status reason, so merged cases can still be
// told apart.
StoreError error_for_status(KeychainStatus status) {
  switch (status) {
    case kStatusItemNotFound: return {ErrorKind::NoEntry, status_reason(status)};
    case kStatusInteractionNotAllowed:
    case kStatusNotAvailable:
    case kStatusNoDefaultKeychain: return {ErrorKind::NoStorageAccess, status_reason(status)};
    case kStatusBadParameter: return {ErrorKind::Invalid, status_reason(status)};
    default: return {ErrorKind::PlatformFailure, status_reason(status)};
  }
}

// ---- KeychainCredentialStore ----

KeychainCredentialStore::KeychainCredentialStore(std::shared_ptr<Keychain> keychain)
    : keychain_(std::move(keychain)) {}

StoreResult<SecretBytes> KeychainCredentialStore::get_secret(std::string_view service, std::string_view account) {
  auto found = keychain_->find_generic_password(service, account);
  if (!found) return std::unexpected(error_for_status(found.error()));
  // Moves the secret out of the found item rather than making another copy of it.
  return std::move(found->data);
}

StoreResult<void> KeychainCredentialStore::set_secret(std::string_view service, std::string_view account,
                                                      std::span<const std::uint8_t> secret) {
  // Goes through the shared helper so that an existing item is updated in place and keeps the
  // access object that trusts the program.
  auto set = set_generic_password(keychain_.get(), service, account, secret);
  if (!set) return std::unexpected(error_for_status(set.error()));
  return {};
}

StoreResult<void> KeychainCredentialStore::delete_credential(std::string_view service, std::string_view account) {
  // Deleting needs the item's reference, so it is looked up first. An absent item therefore fails
  // with NoEntry here, unlike `delete_generic_password`, which counts it as deleted.
  auto found = keychain_->find_generic_password(service, account);
  if (!found) return std::unexpected(error_for_status(found.error()));
  auto deleted = keychain_->delete_item(found->ref);
  if (!deleted) return std::unexpected(error_for_status(deleted.error()));
  return {};
}

// ---- Entry ----

Entry::Entry(std::shared_ptr<CredentialStore> store, std::string service, std::string account)
    : store_(std::move(store)), service_(std::move(service)), account_(std::move(account)) {}

// The store is checked before the names: with none installed, even an empty service answers
// NoDefaultStore, not Invalid.
StoreResult<Entry> Entry::make(std::string_view service, std::string_view account) {
  auto store = default_store();
  if (!store) return store_failure(ErrorKind::NoDefaultStore, "no credential store is installed");
  if (service.empty() || account.empty())
    return store_failure(ErrorKind::Invalid, "an entry needs a service and an account");
  // The entry owns a share of the store, so it goes on working after `drop_default_store`; only
  // entries made later fail.
  return Entry(std::move(store), std::string(service), std::string(account));
}

StoreResult<SecretText> Entry::get_password() const {
  auto secret = get_secret();
  if (!secret) return std::unexpected(std::move(secret).error());
  // Checked on read because `set_secret` takes arbitrary bytes, which need not be text.
  if (!is_valid_utf8(secret->span())) return store_failure(ErrorKind::BadEncoding, "the entry's data is not UTF-8");
  return to_secret_text(secret->span());
}

StoreResult<SecretBytes> Entry::get_secret() const { return store_->get_secret(service_, account_); }

StoreResult<void> Entry::set_password(std::string_view password) const {
  // The bytes are passed on by the view's length, without a terminator or a UTF-8 check.
  return store_->set_secret(service_, account_,
                            std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
}

StoreResult<void> Entry::set_secret(std::span<const std::uint8_t> secret) const {
  return store_->set_secret(service_, account_, secret);
}

StoreResult<void> Entry::delete_credential() const { return store_->delete_credential(service_, account_); }

// ---- the default store ----

void init(std::shared_ptr<Keychain> keychain, const Status& connected) {
  if (!connected) {
    {
      // The inner scope releases the mutex before logging, so the logger never runs under it.
      std::lock_guard lock(store_mutex);
      installed.reset();
      kept_failure = connected.error().message();
      failure_logged_again = false;
    }
    log::error(log_target, "Failed to initialize platform credential store: {}", connected.error().message());
    return;
  }
  std::lock_guard lock(store_mutex);
  // Replaces whatever store was installed; clearing the kept failure makes a later
  // `log_init_failure` do nothing.
  installed = std::make_shared<KeychainCredentialStore>(std::move(keychain));
  kept_failure.reset();
}

std::optional<std::string> init_failure() {
  std::lock_guard lock(store_mutex);
  return kept_failure;
}

void log_init_failure() {
  std::optional<std::string> text;
  {
    std::lock_guard lock(store_mutex);
    // Test and set happen under one lock, so of two concurrent calls only one logs. The text is
    // copied out to be logged after the unlock.
    if (!kept_failure || failure_logged_again) return;
    failure_logged_again = true;
    text = kept_failure;
  }
  log::error(log_target, "Failed to initialize platform credential store: {}", *text);
}

std::shared_ptr<CredentialStore> default_store() {
  std::lock_guard lock(store_mutex);
  // Hands out a shared owner, so a caller's store stays alive even if another thread replaces or
  // drops the default.
  return installed;
}

std::shared_ptr<CredentialStore> set_default_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(store_mutex);
  return std::exchange(installed, std::move(store));
}

void drop_default_store() {
  std::shared_ptr<CredentialStore> dropped;
  {
    std::lock_guard lock(store_mutex);
    // Moving from the shared_ptr leaves `installed` null, which later `Entry::make` calls see as
    // no store.
    dropped = std::move(installed);
  }
  // `dropped` is released here, outside the lock.
}

}  // namespace corvanta::keys::keyring_store
