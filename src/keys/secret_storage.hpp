// The master key item: the key's text form and its generation, the lock that serialises every
// access to the key item, reading the key through the default credential store, and creating the
// key when it is absent, on the keychain road (with an access object that trusts the
// orchestrator) and on the credential-store road (without one).
//
// The key text is one line of JSON, always 122 characters:
//   {"alg":"A256GCM","ext":true,"k":"<43 characters>","key_ops":["encrypt","decrypt"],"kty":"oct"}
// where k is the 32 key bytes in URL-safe base64 without padding.
//
// Every buffer holding key bytes or a key text is a SecretBytes/SecretText and is wiped on release.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "keys/keyring_store.hpp"

namespace corvanta::keys {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kKeyTextLength = 122;

// Held by every caller that reads or writes the key item or the holding item, for the whole of its
// work (a key preparation, a key command, an export, a copy, a restore). Nothing in this module
// takes it. Only the launch-paths and key-events locks may be taken while it is held.
extern std::mutex KEY_LOCK;

// A read of the key through the credential store.
struct KeyRead {
  enum class Kind { present, absent, failed };

  Kind kind = Kind::absent;
  SecretText text;     // present: the item's text
  std::string reason;  // failed: a kind name

  static KeyRead present(SecretText text) { return {Kind::present, std::move(text), {}}; }
  static KeyRead absent() { return {Kind::absent, {}, {}}; }
  static KeyRead failed(std::string reason) { return {Kind::failed, {}, std::move(reason)}; }

  bool is_present() const { return kind == Kind::present; }
  bool is_absent() const { return kind == Kind::absent; }
  bool is_failed() const { return kind == Kind::failed; }
};

// What creating the key when it is absent came to.
struct EnsureOutcome {
  enum class Kind { created, already_present, failed };

  Kind kind = Kind::failed;
  std::string reason;  // failed only

  static EnsureOutcome created() { return {Kind::created, {}}; }
  static EnsureOutcome already_present() { return {Kind::already_present, {}}; }
  static EnsureOutcome failed(std::string reason) { return {Kind::failed, std::move(reason)}; }

  // "created", "already_present" or "failed".
  std::string_view word() const;
  bool operator==(const EnsureOutcome&) const = default;
};

// A check that runs after a new key text was generated and before it is written. Its failure
// text becomes the `failed` reason and nothing is written.
using EnsureHook = std::function<Result<void>()>;

// ---- key text ----

// The master key text for these bytes.
SecretText jwk_for_key(std::span<const std::uint8_t, kKeyBytes> key);

// A fresh master key text from the system random source, or "random: " and the source's status.
Result<SecretText> generate_jwk();

// Fills `out` with random bytes; answers 0 or the failure's status (an errno value).
using RandomSource = std::function<int(std::span<std::uint8_t> out)>;
// Replaces the random source (tests reach the failure path with it); nullptr restores the system
// one. Answers the source installed before.
RandomSource set_random_source(RandomSource source);

// ---- reading the key through the default credential store ----

// The entry of service `Corvanta`, account `ENCRYPTION::KEY` in the default store.
keyring_store::StoreResult<keyring_store::Entry> key_entry();

// present with the entry's text, absent when there is no entry, otherwise failed with the kind name.
KeyRead read_key(const keyring_store::Entry& entry);

// The key item, or, only when it is absent, the holding item `ENCRYPTION::KEY::MIGRATING`.
KeyRead read_live_key(const keyring_store::Entry& entry);

// ---- creating the key when it is absent ----

// The keychain road: creates `ENCRYPTION::KEY` with an access object that trusts the running
// program and `executable`. An item whose data is not UTF-8 still counts as present.
EnsureOutcome ensure_with(const std::filesystem::path& executable, const EnsureHook& hook = {});

// The credential-store road: creates `ENCRYPTION::KEY` through the default store, with no access
// object. The hooks run in order; the first failure is the result.
EnsureOutcome ensure_default_with(std::span<const EnsureHook> hooks = {});

}  // namespace corvanta::keys
