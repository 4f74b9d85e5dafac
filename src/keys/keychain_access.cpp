/*
 * Finds, creates, updates and deletes generic passwords on a keychain passed by the caller or,
 * when that is null, on the process-wide default. Each operation first resolves which keychain to
 * use and answers kStatusNoDefaultKeychain when there is none. Lookups turn "not found" into an
 * empty success, and deleting and setting build on that to treat an absent item as a normal case.
 */
#include "keys/keychain_access.hpp"

#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace corvanta::keys {

namespace {

std::mutex default_mutex;
std::shared_ptr<Keychain> installed_default;  // guarded by default_mutex

// The keychain an operation works on: the one given, else the default (none before the entry
// installed one).
Keychain* resolve(Keychain* keychain, std::shared_ptr<Keychain>& holder) {
  // A given keychain is only borrowed, and holder stays empty; the caller must keep it alive.
  if (keychain) return keychain;
  // The holder shares ownership of the default, so the raw pointer stays valid for the whole
  // operation even if another thread installs a different one.
  holder = default_keychain();
  return holder.get();
}

// The limit itself is allowed: 4294967295 bytes pass, 4294967296 do not.
bool fits_32_bits(std::size_t n) { return n <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

std::shared_ptr<Keychain> default_keychain() {
  std::lock_guard lock(default_mutex);
  return installed_default;
}

std::shared_ptr<Keychain> set_default_keychain(std::shared_ptr<Keychain> keychain) {
  std::lock_guard lock(default_mutex);
  // Hands back the previous default, so a caller can put it back later.
  return std::exchange(installed_default, std::move(keychain));
}

Result<std::optional<FoundItem>, KeychainStatus> find_item(Keychain* keychain, std::string_view service,
                                                           std::string_view account) {
  std::shared_ptr<Keychain> holder;
  Keychain* chain = resolve(keychain, holder);
  if (!chain) return std::unexpected(kStatusNoDefaultKeychain);
  auto found = chain->find_generic_password(service, account);
  if (found) return std::optional<FoundItem>(std::move(*found));
  if (found.error() == kStatusItemNotFound) return std::optional<FoundItem>();
  return std::unexpected(found.error());
}

Result<void, KeychainStatus> delete_generic_password(Keychain* keychain, std::string_view service,
                                                     std::string_view account) {
  std::shared_ptr<Keychain> holder;
  Keychain* chain = resolve(keychain, holder);
  if (!chain) return std::unexpected(kStatusNoDefaultKeychain);
  // The resolved keychain is passed on, not the original argument. With null, a second lookup of
  // the default could find another keychain, and the item reference is valid only for the one that
  // gave it.
  auto found = find_item(chain, service, account);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  auto deleted = chain->delete_item((*found)->ref);
  // Gone in the meantime is as good as deleted.
  if (!deleted && deleted.error() == kStatusItemNotFound) return {};
  return deleted;
}

Result<void, KeychainStatus> create_generic_password_with_access(
    Keychain* keychain, std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
    std::span<const std::filesystem::path> trusted_paths, std::string_view access_description) {
  std::shared_ptr<Keychain> holder;
  Keychain* chain = resolve(keychain, holder);
  if (!chain) return std::unexpected(kStatusNoDefaultKeychain);

  Access access{std::string(access_description), {}};
  access.trusted.reserve(trusted_paths.size() + 1);

  // None asks for the running program, which goes in first because the trusted list starts with
  // the creator.
  auto self = chain->trusted_application(std::nullopt);
  if (!self) return std::unexpected(self.error());
  if (self->path.empty()) return std::unexpected(kStatusBadParameter);
  access.trusted.push_back(std::move(*self));

  for (const auto& path : trusted_paths) {
    const std::string& text = path.native();
    // A path may hold a NUL in its native text, which an item text must not, so it is refused
    // before the keychain sees it.
    if (text.find('\0') != std::string::npos) return std::unexpected(kStatusBadParameter);
    auto app = chain->trusted_application(std::string_view(text));
    if (!app) return std::unexpected(app.error());
    if (app->path.empty()) return std::unexpected(kStatusBadParameter);
    access.trusted.push_back(std::move(*app));
  }

  if (!fits_32_bits(service.size()) || !fits_32_bits(account.size()) || !fits_32_bits(data.size()))
    return std::unexpected(kStatusBadParameter);

  // The service doubles as the label. An existing item is not replaced: the keychain's duplicate
  // status goes back to the caller. The item only points at the local access object, which lives
  // until this call returns.
  return chain->add_generic_password(NewItem{service, account, service, data, &access});
}

Result<void, KeychainStatus> set_generic_password(Keychain* keychain, std::string_view service,
                                                  std::string_view account, std::span<const std::uint8_t> data) {
  std::shared_ptr<Keychain> holder;
  Keychain* chain = resolve(keychain, holder);
  if (!chain) return std::unexpected(kStatusNoDefaultKeychain);
  if (!fits_32_bits(service.size()) || !fits_32_bits(account.size()) || !fits_32_bits(data.size()))
    return std::unexpected(kStatusBadParameter);
  auto found = find_item(chain, service, account);
  if (!found) return std::unexpected(found.error());
  // Updating keeps the label and access object of the existing item; only an item added below
  // starts without an access object.
  if (*found) return chain->update_data((*found)->ref, data);
  return chain->add_generic_password(NewItem{service, account, service, data, nullptr});
}

Result<std::uint32_t, KeychainStatus> keychain_status(Keychain* keychain) {
  std::shared_ptr<Keychain> holder;
  Keychain* chain = resolve(keychain, holder);
  if (!chain) return std::unexpected(kStatusNoDefaultKeychain);
  return chain->status();
}

bool keychain_is_locked(Keychain* keychain) {
  auto status = keychain_status(keychain);
  // True only when the status was read and lacks the unlocked bit: 2 (readable only) is locked, 3
  // is not, and a failed read gives false.
  return status && (*status & kKeychainUnlocked) == 0;
}

}  // namespace corvanta::keys
