/*
 * Moves the token between a settings map and one keychain entry, and masks it for display.
 * Storing, deleting and reading all reach that entry through one helper, so they agree on its
 * service and account. The map is changed in place, and no failure is returned to the caller: a
 * map that still holds the setting is the only sign.
 */
#include "orchestrator/huggingface_token.hpp"

#include "base/log.hpp"
#include "build_settings.hpp"
#include "keys/keyring_store.hpp"

namespace corvanta::orchestrator {
namespace {

constexpr std::string_view T = "desktop::orchestrator::config";

keys::keyring_store::StoreResult<keys::keyring_store::Entry> token_entry() {
  return keys::keyring_store::Entry::make(build::product_name, huggingface_token_account);
}

}  // namespace

void move_token_to_keychain(SettingsMap& settings) {
  auto it = settings.find(std::string(huggingface_token_setting));
  if (it == settings.end()) return;
  // Must come before the store below, or the mask itself would overwrite the real token in the
  // keychain.
  if (it->second == masked_token) {
    settings.erase(it);
    return;
  }
  auto entry = token_entry();
  if (!entry) {
    log::error(T, "Could not access keychain to store the Hugging Face token: {}", entry.error().detail);
    return;
  }
  if (it->second.empty()) {
    auto deleted = entry->delete_credential();
    // NoEntry means there was nothing to delete, which is the state wanted, so it counts as
    // success.
    if (!deleted && deleted.error().name() != "NoEntry") {
      log::error(T, "Failed to delete the Hugging Face token from the keychain: {}", deleted.error().detail);
      return;
    }
    log::info(T, "Removed the Hugging Face token from the keychain");
  } else {
    if (auto stored = entry->set_password(it->second); !stored) {
      log::error(T, "Failed to store the Hugging Face token in the keychain, keeping it in the settings file: {}",
                 stored.error().detail);
      return;
    }
    log::info(T, "Stored the Hugging Face token in the keychain");
  }
  // Reached only once the keychain call has succeeded; the failure paths above return with the
  // setting still in the map.
  settings.erase(it);
}

void add_token_from_keychain(SettingsMap& settings) {
  auto it = settings.find(std::string(huggingface_token_setting));
  // An empty setting counts as absent, so the stored token replaces it.
  if (it != settings.end() && !it->second.empty()) return;
  auto entry = token_entry();
  if (!entry) return;
  auto token = entry->get_password();
  if (!token) {
    if (token.error().name() != "NoEntry")
      log::error(T, "Failed to read the Hugging Face token from the keychain: {}", token.error().detail);
    return;
  }
  settings[std::string(huggingface_token_setting)] = std::string(token->view());
}

SettingsMap with_token_masked(SettingsMap settings) {
  auto it = settings.find(std::string(huggingface_token_setting));
  if (it != settings.end() && !it->second.empty()) it->second = std::string(masked_token);
  return settings;
}

}  // namespace corvanta::orchestrator
