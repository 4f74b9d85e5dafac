/*
 * Puts a typed recovery key back as the master key, after checking that it fits the caches on
 * disk. The cache folder is worked out first, from the settings laid over the environment, because
 * the key id recorded there decides whether the key is accepted. Reading the current key, checking
 * the record and writing then happen under one hold of KEY_LOCK. Only a real write leads to a
 * restart request; failures come back as a RestoreFailure and are logged.
 */
#include "keys/key_restore.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "base/process_env.hpp"
#include "keys/cache_key.hpp"
#include "keys/jwk.hpp"
#include "keys/key_startup.hpp"
#include "keys/keychain_trust.hpp"
#include "keys/secret_storage.hpp"
#include "keys/trust_marker.hpp"
#include "orchestrator/settings_map.hpp"
#include "orchestrator/supervisor.hpp"

namespace corvanta::keys {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view T = key_restore_log_target;

// The cast to unsigned char matters: std::toupper is undefined for negative values, which bytes
// above 127 have where char is signed.
std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Exactly 16 lower-case hexadecimal digits, optionally followed by one line feed.
std::optional<std::string_view> valid_record(std::string_view content) {
  // Only one line feed is dropped: 16 digits with two of them leave 17 characters, which the
  // length check refuses.
  if (content.ends_with('\n')) content.remove_suffix(1);
  if (content.size() != kCacheKeyIdTextLength) return std::nullopt;
  if (!std::all_of(content.begin(), content.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  return content;
}

// What the record says about the new key: go on with the write, or a failure.
Result<void, RestoreFailure> check_record(const fs::path& record, bool confirm_no_caches, const SecretText& new_text) {
  auto content = fs_util::read_file(record);
  if (!content) {
    if (content.error().code() == std::errc::no_such_file_or_directory) {
      // A missing record is the one case the caller may wave through by confirming that there are
      // no caches. A record that exists but cannot be read or parsed is refused even with that
      // confirmation.
      if (confirm_no_caches) return {};
      return std::unexpected(RestoreFailure::no_caches_recorded);
    }
    return std::unexpected(RestoreFailure::key_id_record_unreadable);
  }
  if (!os::is_valid_utf8(*content)) return std::unexpected(RestoreFailure::key_id_record_unreadable);
  auto recorded = valid_record(*content);
  if (!recorded) return std::unexpected(RestoreFailure::key_id_record_unreadable);
  // The id is derived the same way for each check: key text to cache key, cache key to id. A key
  // text that yields no cache key counts as a mismatch.
  auto cache_key = derive_cache_key(new_text.view());
  if (!cache_key) return std::unexpected(RestoreFailure::key_id_mismatch);
  auto id = cache_key_id(cache_key->span());
  // An id that cannot be computed cannot be shown to match: the key is not written.
  if (!id || *id != *recorded) return std::unexpected(RestoreFailure::key_id_mismatch);
  return {};
}

// Writes the new key text, on the road the last key preparation took.
Status write_key(const SecretText& new_text) {
  // With a known executable the key is replaced together with its trust. Otherwise the trust is
  // forgotten first, and a failure there ends the function before the plain write touches the
  // item.
  auto paths = launch_paths();
  if (paths.executable) return replace_key_trusting_orchestrator(nullptr, *paths.executable, new_text);
  if (paths.marker_dir)
    if (auto forgot = forget_trust_before_plain_write(*paths.marker_dir); !forgot)
      return std::unexpected(forgot.error().message());
  auto entry = key_entry();
  if (!entry) return fail(std::string(entry.error().name()));
  if (auto set = entry->set_password(new_text.view()); !set) return fail(std::string(set.error().name()));
  return {};
}

// Steps from the read of the key item to the write, under KEY_LOCK.
Result<RestoreOutcome, RestoreFailure> replace_under_lock(std::span<const std::uint8_t> new_bytes,
                                                          const SecretText& new_text, const fs::path& record,
                                                          bool confirm_no_caches) {
  // Held across the comparison, the record check and the write, so that no other holder of
  // KEY_LOCK can change the key after it was judged.
  std::lock_guard key_lock(KEY_LOCK);
  auto entry = key_entry();
  if (!entry) {
    log::warn(T, "Could not open ENCRYPTION::KEY: {}", entry.error().name());
    return std::unexpected(RestoreFailure::item_unreadable);
  }
  // The holding item is not consulted here.
  KeyRead current = read_key(*entry);
  if (current.is_failed()) {
    log::warn(T, "Could not read ENCRYPTION::KEY: {}", current.reason);
    return std::unexpected(RestoreFailure::item_unreadable);
  }
  // An absent item, or one whose text is malformed, does not stop the restore: both fall through
  // to the record check and may then be written over.
  if (current.is_present()) {
    auto current_bytes = master_key_bytes(current.text.view());
    // The comparison is on key bytes, so a different JSON spelling of the same key still counts as
    // current. It comes before the record check, so a missing or differing record does not matter
    // when nothing has to be written.
    if (current_bytes && current_bytes->equals(new_bytes)) return RestoreOutcome::already_current;
  }
  CORVANTA_TRY_VOID(check_record(record, confirm_no_caches, new_text));
  if (auto written = write_key(new_text); !written) {
    log::warn(T, "Could not write the restored recovery key: {}", written.error().message());
    return std::unexpected(RestoreFailure::write_failed);
  }
  return RestoreOutcome::restored;
}

Result<RestoreOutcome, RestoreFailure> not_restored(RestoreFailure failure) {
  log::warn(T, "Recovery key not restored: {}", word(failure));
  return std::unexpected(failure);
}

}  // namespace

std::string_view word(RestoreOutcome outcome) {
  return outcome == RestoreOutcome::restored ? "restored" : "already_current";
}

std::string_view word(RestoreFailure failure) {
  switch (failure) {
    case RestoreFailure::invalid_recovery_key: return "invalid_recovery_key";
    case RestoreFailure::key_id_mismatch: return "key_id_mismatch";
    case RestoreFailure::no_caches_recorded: return "no_caches_recorded";
    case RestoreFailure::key_id_record_unreadable: return "key_id_record_unreadable";
    case RestoreFailure::item_unreadable: return "item_unreadable";
    case RestoreFailure::write_failed: return "write_failed";
  }
  // Reached only by a value outside the enumeration, since the switch names each enumerator.
  return "write_failed";
}

std::optional<fs::path> user_home() {
  if (auto home = process_env::get("HOME"); home && !home->empty()) return fs::path(*home);
  // sysconf answers -1 when the system states no limit; the buffer then gets 16384 bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, and tells so only by leaving the result
  // pointer null, hence the separate test.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir)
    return std::nullopt;
  // pw_dir points into the local buffer, so the path has to copy the text before the function
  // returns.
  return fs::path(found->pw_dir);
}

std::optional<fs::path> cache_folder(const orchestrator::SettingsMap& settings, const HomeLookup& home) {
  // Names are stored in upper case, so spellings that differ only in case share one slot and the
  // one visited last wins.
  std::unordered_map<std::string, std::string> table;
  for (const auto& [name, value] : process_env::snapshot())
    if (os::is_valid_utf8(name) && os::is_valid_utf8(value)) table[upper(name)] = value;
  // The settings win over the environment.
  for (const auto& [name, value] : settings) table[upper(name)] = value;

  if (auto dir = table.find("CORVANTA_CACHE_DIR"); dir != table.end()) {
    const std::string& value = dir->second;
    // Only a bare "~" or a leading "~/" is expanded; a value such as "~name/x" is taken literally.
    if (value != "~" && !value.starts_with("~/")) return fs::path(value);
    auto base = home ? home() : std::nullopt;
    if (!base) return std::nullopt;
    // With the home /home/u, "~/tmp/c" loses its first two characters and gives /home/u/tmp/c. If
    // the slash stayed, the rest would be an absolute path, which replaces the base when joined.
    return value == "~" ? *base : *base / value.substr(2);
  }
  if (auto storage = table.find("CORVANTA_STORAGE_PATH"); storage != table.end())
    return fs::path(storage->second) / "cache";
  auto base = home ? home() : std::nullopt;
  if (!base) return std::nullopt;
  return *base / ".corvanta" / "cache";
}

Result<RestoreOutcome, RestoreFailure> restore_and_relaunch(AppHandle& app, std::string_view recovery_key,
                                                            bool confirm_no_caches, const HomeLookup& home) {
  // Building the map also rewrites the settings file.
  auto settings = orchestrator::load_orchestrator_config_file_and_proxy_by_ref(app, std::nullopt);
  if (!settings) {
    // Without the settings the caches may be elsewhere than the lookup would say.
    log::warn(T, "Could not build the orchestrator settings to find the caches: {}", settings.error().message());
    return not_restored(RestoreFailure::key_id_record_unreadable);
  }
  // A home folder is needed only when the cache folder is found through it.
  auto folder = cache_folder(*settings, home);
  if (!folder) {
    log::warn(T, "Recovery key not restored: no home directory to find the caches in");
    // Returned directly because the warning above already says that the key was not restored.
    return std::unexpected(RestoreFailure::key_id_record_unreadable);
  }
  const fs::path record = *folder / cache_key_id_record_file;

  auto new_bytes = decode_k(trim(recovery_key));
  if (!new_bytes) return not_restored(RestoreFailure::invalid_recovery_key);
  // The fixed-size span does no length check of its own, so it relies on decode_k having delivered
  // kKeyBytes bytes.
  SecretText new_text = jwk_for_key(std::span<const std::uint8_t, kKeyBytes>(new_bytes->data(), kKeyBytes));

  auto outcome = replace_under_lock(new_bytes->span(), new_text, record, confirm_no_caches);
  // Wiped before the outcome is looked at, so that the failure path clears the text too.
  new_text.wipe();
  if (!outcome) return not_restored(outcome.error());

  log::info(T, "Recovery key restore: {}", word(*outcome));
  // already_current wrote nothing, so the running orchestrator is left alone. The request is made
  // after KEY_LOCK was released, as the preparation before a launch takes that lock too.
  if (*outcome == RestoreOutcome::restored) {
    if (auto supervisor = app.try_state<orchestrator::SupervisorHandle>())
      supervisor->request_restart(orchestrator::RestartReason::KeyRestore);
    else
      log::warn(T,
                "Recovery key restored, but no supervisor is registered to restart the orchestrator: it uses the old "
                "key until the app restarts.");
  }
  return *outcome;
}

}  // namespace corvanta::keys
