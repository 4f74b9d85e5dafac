/*
 * Prepares the master key before a launch and carries out the get, ensure and reset commands. A
 * preparation stores the executable it was given, and the later commands read it back with the
 * marker folder to choose between the road that trusts the executable and the plain one. Key work
 * runs under KEY_LOCK, while the launch paths have a small lock of their own. Preparation turns
 * failures into events, whereas the commands return them to the caller.
 */
#include "keys/key_startup.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/app_handle.hpp"
#include "base/log.hpp"
#include "keys/key_events.hpp"
#include "keys/keychain_access.hpp"
#include "keys/keychain_trust.hpp"
#include "keys/secret_storage.hpp"
#include "keys/stored_secrets.hpp"
#include "keys/trust_marker.hpp"

namespace corvanta::keys {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view startup_target = "desktop::key_startup";
constexpr std::string_view storage_target = "desktop::secrets::secret_storage";
constexpr const char* keychain_locked = "KeychainLocked";

// Guards launch. The commands take it while holding KEY_LOCK, so code that holds it must not wait
// for KEY_LOCK, or the two could deadlock; prepare_encryption_key therefore lets go of it first.
std::mutex launch_mutex;
LaunchPaths launch;

// An empty path means the folder is unknown; turning it into none keeps later code from building
// paths relative to the working directory.
std::optional<fs::path> known(const fs::path& p) {
  if (p.empty()) return std::nullopt;
  return p;
}

// The folder is captured by value, so the hook stays valid after the caller's own variable is
// gone.
EnsureHook secrets_check(std::optional<fs::path> secrets_dir) {
  return [secrets_dir]() -> Result<void> {
    return refuse_while_secrets_stored(secrets_dir);
  };
}

EnsureHook forget_trust(fs::path marker_dir) {
  return [marker_dir]() -> Result<void> {
    return forget_trust_before_plain_write(marker_dir);
  };
}

// A failure is only logged: the key has been created by then, and the creation still counts as a
// success.
void write_marker_after_create(const fs::path& marker_dir, const fs::path& executable) {
  if (auto r = write_marker(marker_dir, executable); !r)
    log::warn(startup_target, "Could not write the keychain trust marker: {}", r.error().message());
}

void record_create(KeyEvents* events, const EnsureOutcome& outcome) {
  if (!events) return;
  std::optional<std::string> reason;
  if (outcome.kind == EnsureOutcome::Kind::failed) reason = outcome.reason;
  record_create_key(*events, outcome.word(), std::move(reason));
}

}  // namespace

LaunchPaths launch_paths() {
  std::lock_guard g(launch_mutex);
  return launch;
}

void remember_marker_dir(const AppHandle& app) {
  std::lock_guard g(launch_mutex);
  launch.marker_dir = known(app.paths().data);
}

void reset_launch_paths() {
  std::lock_guard g(launch_mutex);
  launch = {};
}

void prepare_encryption_key(AppHandle& app, const std::optional<fs::path>& executable) {
  auto marker_dir = known(app.paths().data);
  auto secrets_dir = known(app.paths().local_data);
  {
    std::lock_guard g(launch_mutex);
    // Stored before any key work, so later commands follow this launch even if a step below fails.
    // None also replaces an executable remembered earlier.
    launch.executable = executable;
  }
  auto events = app.try_state<KeyEvents>();
  if (!events) log::warn(startup_target, "Key events are not registered; this preparation records none.");
  {
    std::lock_guard key_lock(KEY_LOCK);
    // A status that cannot be read counts as not locked, so the steps below still run and report
    // their own errors.
    bool locked = keychain_is_locked(nullptr);
    if (executable && marker_dir) {
      if (locked) {
        if (events) {
          record_trust(*events, "failed", keychain_locked);
          record_create_key(*events, "failed", keychain_locked);
        }
      } else {
        auto trust = trust_orchestrator(nullptr, *executable, *marker_dir);
        if (events) record_trust(*events, trust.word(), trust.reason);
        // Runs whatever the trust step answered; the two outcomes are recorded as separate events.
        auto created = ensure_with(*executable, secrets_check(secrets_dir));
        if (created.kind == EnsureOutcome::Kind::created) write_marker_after_create(*marker_dir, *executable);
        record_create(events.get(), created);
      }
    } else if (locked) {
      if (events) record_create_key(*events, "failed", keychain_locked);
    } else {
      std::vector<EnsureHook> hooks{secrets_check(secrets_dir)};
      if (marker_dir) hooks.push_back(forget_trust(*marker_dir));
      record_create(events.get(), ensure_default_with(hooks));
    }
  }
  // Sent after KEY_LOCK is released, so a key command issued in response need not wait for this
  // preparation.
  app.emit(key_events_recorded_event, nullptr);
}

Result<std::optional<SecretText>> get_encryption_key() {
  std::lock_guard key_lock(KEY_LOCK);
  auto entry = key_entry();
  if (!entry) return failf("unreadable: {}", entry.error().name());
  auto read = read_live_key(*entry);
  // Absent is a success with no value; only a failed read becomes an error.
  if (read.is_present()) return std::optional<SecretText>(std::move(read.text));
  if (read.is_absent()) return std::optional<SecretText>();
  log::warn(storage_target, "Encryption key is unreadable: {}", read.reason);
  return failf("unreadable: {}", read.reason);
}

Status ensure_encryption_key() {
  std::lock_guard key_lock(KEY_LOCK);
  auto paths = launch_paths();
  EnsureOutcome outcome;
  // The trusting road needs both paths. Without a marker folder the default road runs with no
  // hook, even when an executable is known; with only the folder, it runs with the hook that
  // forgets the trust.
  if (paths.executable && paths.marker_dir) {
    outcome = ensure_with(*paths.executable);
    if (outcome.kind == EnsureOutcome::Kind::created) write_marker_after_create(*paths.marker_dir, *paths.executable);
  } else if (!paths.marker_dir) {
    outcome = ensure_default_with();
  } else {
    EnsureHook hooks[] = {forget_trust(*paths.marker_dir)};
    outcome = ensure_default_with(hooks);
  }
  log::info(storage_target, "Ensure encryption key: {}", outcome.word());
  if (outcome.kind == EnsureOutcome::Kind::failed) return failf("failed: {}", outcome.reason);
  return {};
}

Status reset_encryption_key() {
  std::lock_guard key_lock(KEY_LOCK);
  auto paths = launch_paths();
  if (paths.marker_dir) {
    // Run as a lambda so that each step can leave early while the logging and the "failed: "
    // prefix stay in one place.
    auto reset = [&]() -> Result<void> {
      if (auto forgot = forget_trust_before_plain_write(*paths.marker_dir); !forgot)
        return fail(forgot.error().message());
      // Generated before the write, so a failed generation never reaches the stored item.
      auto key = CORVANTA_TRY(generate_jwk());
      auto keychain = default_keychain();
      if (!keychain) return fail(status_reason(kStatusNoDefaultKeychain));
      auto set = set_generic_password(keychain.get(), SERVICE, KEY_ACCOUNT, key.bytes());
      if (!set) return fail(status_reason(set.error()));
      return {};
    }();
    if (!reset) {
      log::warn(storage_target, "Encryption key not reset: {}", reset.error().message());
      return failf("failed: {}", reset.error().message());
    }
  } else {
    // With no marker folder known there is no trust to forget, so the key goes straight through
    // the entry.
    auto key = generate_jwk();
    if (!key) return failf("failed: {}", key.error().message());
    auto entry = key_entry();
    if (!entry) return failf("failed: {}", entry.error().name());
    if (auto set = entry->set_password(key->view()); !set) return failf("failed: {}", set.error().name());
  }
  log::info(storage_target, "Encryption key reset");
  return {};
}

}  // namespace corvanta::keys
