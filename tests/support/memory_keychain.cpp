/*
 * Keeps keychain items in memory so that tests can watch, fail and alter keychain calls, and swaps
 * the process-wide default keychain and credential store for the length of a scope. The calls that
 * return a KeychainStatus go through enter first, which counts them, runs the hook and applies
 * planned faults; after that they take the mutex and work on the slots. The test-side methods,
 * such as put, replace_data and erase, skip enter, so they work on a locked keychain and leave the
 * call and write counts alone. An item is found either by service and account or by its slot id,
 * which an ItemRef carries as decimal text.
 */
#include "support/memory_keychain.hpp"

#include <algorithm>
#include <filesystem>

#include "keys/keychain_access.hpp"

namespace corvanta::testing {

using keys::KeychainStatus;

namespace {

// Resolves the Linux link to the running executable. If the link can't be read, the link's own
// path is returned, so the result is not empty in that case.
std::string this_program() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("/proc/self/exe") : self.native();
}

// Lets one return expression serve methods whose Result types hold different values.
std::unexpected<KeychainStatus> failure(KeychainStatus status) { return std::unexpected(status); }

}  // namespace

MemoryKeychain::MemoryKeychain() : MemoryKeychain(this_program()) {}

MemoryKeychain::MemoryKeychain(std::string running_program) : running_program_(std::move(running_program)) {}

// A returned status means the caller must fail with it before touching any item; nullopt means
// carry on. The order is count, hook, permanent faults, then one-shot faults. A call that the hook
// or a permanent fault fails is still counted in calls_, but does not bring the one-shot faults
// any closer. Callers must not hold mutex_, since it is taken in here.
std::optional<KeychainStatus> MemoryKeychain::enter(KeychainOp op, const std::string& service,
                                                    const std::string& account) {
  // The hook is copied under the lock and run after its release, so it may itself call put, erase
  // or set_locked without deadlocking, or replace itself through set_hook.
  Hook hook;
  {
    std::lock_guard lock(mutex_);
    ++calls_[op];
    hook = hook_;
  }
  if (hook) {
    if (auto status = hook(op, service, account)) return status;
  }
  // The lock is taken afresh, so faults added or cleared by the hook already apply to this call.
  std::lock_guard lock(mutex_);
  for (const auto& fault : faults_)
    if (fault.op == op && fault.always) return fault.status;
  // Each one-shot fault counts this call; the first one due fires and goes.
  std::optional<KeychainStatus> fired;
  // With faults for calls 1 and 2 of one operation, remaining starts at 0 and 1. The first call
  // fires the first fault and lowers the second to 0, so the second call fires that one. If two
  // faults are due at once, the earlier added fires now and the other stays at 0 for the next
  // call.
  for (auto it = faults_.begin(); it != faults_.end();) {
    if (it->op == op && it->remaining == 0 && !fired) {
      fired = it->status;
      it = faults_.erase(it);
      continue;
    }
    if (it->op == op && it->remaining > 0) --it->remaining;
    ++it;
  }
  return fired;
}

// The caller must hold mutex_ and use the pointer only while holding it, as other threads may
// change slots_ afterwards.
MemoryKeychain::Slot* MemoryKeychain::slot_for(const keys::ItemRef& ref) {
  for (auto& slot : slots_)
    if (std::to_string(slot.id) == ref.id) return &slot;
  return nullptr;
}

MemoryKeychain::Slot* MemoryKeychain::slot_for(std::string_view service, std::string_view account) {
  for (auto& slot : slots_)
    if (slot.item.service == service && slot.item.account == account) return &slot;
  return nullptr;
}

// Takes the mutex itself, so it must be called before the caller locks. An unknown ref gives two
// empty strings, which is what the hook then sees.
std::pair<std::string, std::string> MemoryKeychain::names_of(const keys::ItemRef& ref) const {
  std::lock_guard lock(mutex_);
  for (const auto& slot : slots_)
    if (std::to_string(slot.id) == ref.id) return {slot.item.service, slot.item.account};
  return {};
}

Result<std::uint32_t, KeychainStatus> MemoryKeychain::status() {
  if (auto injected = enter(KeychainOp::status, {}, {})) return failure(*injected);
  std::lock_guard lock(mutex_);
  std::uint32_t bits = keys::kKeychainReadable | keys::kKeychainWritable;
  // A locked keychain is reported by a missing bit, not by a failure.
  if (!locked_) bits |= keys::kKeychainUnlocked;
  return bits;
}

// Without a path the running program is meant. The file need not exist, as only the text of the
// path is checked.
Result<keys::TrustedApplication, KeychainStatus> MemoryKeychain::trusted_application(
    std::optional<std::string_view> path) {
  if (auto injected = enter(KeychainOp::trusted_application, {}, {})) return failure(*injected);
  if (!path) return keys::TrustedApplication{running_program_};
  if (path->empty() || !keys::is_item_text(*path)) return failure(keys::kStatusBadParameter);
  return keys::TrustedApplication{std::string(*path)};
}

Result<keys::FoundItem, KeychainStatus> MemoryKeychain::find_generic_password(std::string_view service,
                                                                              std::string_view account) {
  if (auto injected = enter(KeychainOp::find, std::string(service), std::string(account))) return failure(*injected);
  if (!keys::is_item_text(service) || !keys::is_item_text(account)) return failure(keys::kStatusBadParameter);
  std::lock_guard lock(mutex_);
  // Checked before the lookup, so a locked keychain gives the same answer whether or not the item
  // exists.
  if (locked_) return failure(keys::kStatusInteractionNotAllowed);
  Slot* slot = slot_for(service, account);
  if (!slot) return failure(keys::kStatusItemNotFound);
  return keys::FoundItem{slot->item.data, keys::ItemRef{std::to_string(slot->id)}};
}

Result<void, KeychainStatus> MemoryKeychain::add_generic_password(const keys::NewItem& item) {
  if (auto injected = enter(KeychainOp::add, std::string(item.service), std::string(item.account)))
    return failure(*injected);
  if (!keys::is_item_text(item.service) || !keys::is_item_text(item.account) || !keys::is_item_text(item.label))
    return failure(keys::kStatusBadParameter);
  if (item.access) {
    if (!keys::is_item_text(item.access->description)) return failure(keys::kStatusBadParameter);
    for (const auto& app : item.access->trusted)
      if (app.path.empty() || !keys::is_item_text(app.path)) return failure(keys::kStatusBadParameter);
  }
  std::lock_guard lock(mutex_);
  if (locked_) return failure(keys::kStatusInteractionNotAllowed);
  // Service and account together identify an item; a different label does not avoid the duplicate
  // error.
  if (slot_for(item.service, item.account)) return failure(keys::kStatusDuplicateItem);
  StoredItem stored{std::string(item.service), std::string(item.account), std::string(item.label),
                    item.access ? std::optional<keys::Access>(*item.access) : std::nullopt, SecretBytes(item.data)};
  // Ids only count up and are not reused, so a ref to a deleted item can't match a later one.
  slots_.push_back(Slot{next_id_++, std::move(stored)});
  ++writes_;
  return {};
}

// Replaces the data alone: label, access and id stay, so refs already handed out remain valid.
Result<void, KeychainStatus> MemoryKeychain::update_data(const keys::ItemRef& ref, std::span<const std::uint8_t> data) {
  auto [service, account] = names_of(ref);
  if (auto injected = enter(KeychainOp::update, service, account)) return failure(*injected);
  std::lock_guard lock(mutex_);
  if (locked_) return failure(keys::kStatusInteractionNotAllowed);
  // Looked up only now, because the hook or another thread may have removed the item since
  // names_of released the lock.
  Slot* slot = slot_for(ref);
  if (!slot) return failure(keys::kStatusItemNotFound);
  slot->item.data = SecretBytes(data);
  ++writes_;
  return {};
}

Result<void, KeychainStatus> MemoryKeychain::delete_item(const keys::ItemRef& ref) {
  auto [service, account] = names_of(ref);
  if (auto injected = enter(KeychainOp::remove, service, account)) return failure(*injected);
  std::lock_guard lock(mutex_);
  if (locked_) return failure(keys::kStatusInteractionNotAllowed);
  auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return std::to_string(s.id) == ref.id; });
  if (it == slots_.end()) return failure(keys::kStatusItemNotFound);
  slots_.erase(it);
  ++writes_;
  return {};
}

// Has no check of locked_, so attributes can be read while the data can't.
Result<keys::ItemAttributes, KeychainStatus> MemoryKeychain::attributes(const keys::ItemRef& ref) {
  auto [service, account] = names_of(ref);
  if (auto injected = enter(KeychainOp::attributes, service, account)) return failure(*injected);
  std::lock_guard lock(mutex_);
  Slot* slot = slot_for(ref);
  if (!slot) return failure(keys::kStatusItemNotFound);
  return keys::ItemAttributes{slot->item.service, slot->item.account, slot->item.label, slot->item.access};
}

// Counts from the moment the fault is added, starting at 1; 0 means the same as 1. With nth 3,
// remaining starts at 2, two calls pass and the third fails, after which the fault is gone.
void MemoryKeychain::fail_call(KeychainOp op, KeychainStatus status, std::size_t nth) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{op, status, nth == 0 ? 0 : nth - 1, false});
}

void MemoryKeychain::fail_always(KeychainOp op, KeychainStatus status) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{op, status, 0, true});
}

void MemoryKeychain::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

void MemoryKeychain::set_locked(bool locked) {
  std::lock_guard lock(mutex_);
  locked_ = locked;
}

void MemoryKeychain::set_hook(Hook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::optional<StoredItem> MemoryKeychain::item(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  for (const auto& slot : slots_)
    if (slot.item.service == service && slot.item.account == account) return slot.item;
  return std::nullopt;
}

std::size_t MemoryKeychain::item_count() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

std::size_t MemoryKeychain::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::size_t MemoryKeychain::calls(KeychainOp op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

// Adds or overwrites without the text checks of add_generic_password. An existing item keeps its
// id and label, but its access is replaced, even by nullopt; a new item takes the service as its
// label.
void MemoryKeychain::put(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                         std::optional<keys::Access> access) {
  std::lock_guard lock(mutex_);
  if (Slot* slot = slot_for(service, account)) {
    slot->item.data = SecretBytes(data);
    slot->item.access = std::move(access);
    return;
  }
  slots_.push_back(Slot{next_id_++, StoredItem{std::string(service), std::string(account), std::string(service),
                                                std::move(access), SecretBytes(data)}});
}

void MemoryKeychain::put(std::string_view service, std::string_view account, std::string_view text,
                         std::optional<keys::Access> access) {
  // No lock here, since the overload called takes mutex_ itself.
  put(service, account, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      std::move(access));
}

// Unlike put, leaves the item's access as it was and creates nothing when the item is missing.
bool MemoryKeychain::replace_data(std::string_view service, std::string_view account,
                                  std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  Slot* slot = slot_for(service, account);
  if (!slot) return false;
  slot->item.data = SecretBytes(data);
  return true;
}

bool MemoryKeychain::erase(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) {
    return s.item.service == service && s.item.account == account;
  });
  if (it == slots_.end()) return false;
  slots_.erase(it);
  return true;
}

// ---- scopes ----

ScopedKeychain::ScopedKeychain(std::shared_ptr<keys::Keychain> keychain)
    : previous_keychain_(keys::set_default_keychain(keychain)),
      previous_store_(keys::keyring_store::set_default_store(
          std::make_shared<keys::keyring_store::KeychainCredentialStore>(std::move(keychain)))) {}

// Restores in the reverse order of the constructor's initializers. Nested scopes must end
// innermost first, or an outer scope's defaults are put back too late.
ScopedKeychain::~ScopedKeychain() {
  keys::keyring_store::set_default_store(std::move(previous_store_));
  keys::set_default_keychain(std::move(previous_keychain_));
}

ScopedCredentialStore::ScopedCredentialStore(std::shared_ptr<keys::keyring_store::CredentialStore> store)
    : previous_(keys::keyring_store::set_default_store(std::move(store))) {}

ScopedCredentialStore::~ScopedCredentialStore() { keys::keyring_store::set_default_store(std::move(previous_)); }

}  // namespace corvanta::testing
