/*
 * Re-creates the master key item so that its access object trusts one executable, using a second
 * item to carry the key text while the main one is gone. Both the trust step and the key
 * replacement first settle a leftover holding copy, then write the holding item, delete the main
 * one, create and verify it again, and drop the holding item last. They share the Items wrapper,
 * which binds keychain and executable and turns statuses into reason texts.
 */
#include "keys/keychain_trust.hpp"

#include "base/log.hpp"
#include "keys/keychain_access.hpp"
#include "keys/trust_marker.hpp"

namespace corvanta::keys {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view access_description = "Corvanta";

// The items as the trust code sees them: every create trusts the one executable.
class Items {
 public:
  Items(Keychain* keychain, const fs::path& executable) : keychain_(keychain), trusted_{executable} {}

  // An absent item is a success holding nullopt, so callers can tell "no key" from a keychain that
  // failed.
  Result<std::optional<SecretBytes>> read(std::string_view account) {
    auto found = find_item(keychain_, SERVICE, account);
    if (!found) return fail(status_reason(found.error()));
    if (!*found) return std::optional<SecretBytes>();
    return std::optional<SecretBytes>(std::move((*found)->data));
  }
  Result<void> create(std::string_view account, std::span<const std::uint8_t> bytes) {
    auto made = create_generic_password_with_access(keychain_, SERVICE, account, bytes, trusted_, access_description);
    if (!made) return fail(status_reason(made.error()));
    return {};
  }
  Result<void> remove(std::string_view account) {
    auto gone = delete_generic_password(keychain_, SERVICE, account);
    if (!gone) return fail(status_reason(gone.error()));
    return {};
  }

  Keychain* keychain() const { return keychain_; }
  const fs::path& executable() const { return trusted_[0]; }

 private:
  Keychain* keychain_;
  fs::path trusted_[1];
};

Result<void> create_checked(Items& items, std::span<const std::uint8_t> bytes) {
  return create_original_checked(items.keychain(), items.executable(), bytes);
}

// The sizes are compared first because the three-iterator std::equal would read as many bytes from
// `b` as `a` has.
bool same_bytes(const SecretBytes& a, std::span<const std::uint8_t> b) {
  auto x = a.bytes();
  return x.size() == b.size() && std::equal(x.begin(), x.end(), b.begin());
}

}  // namespace

std::string_view TrustOutcome::word() const {
  switch (kind) {
    case Kind::recreated: return "recreated";
    case Kind::already_trusted: return "already_trusted";
    case Kind::restored_from_holding: return "restored_from_holding";
    case Kind::no_key: return "no_key";
    case Kind::failed: return "failed";
  }
  return "failed";
}

Result<void> create_original_checked(Keychain* keychain, const fs::path& executable,
                                     std::span<const std::uint8_t> bytes) {
  Items items(keychain, executable);
  CORVANTA_TRY_VOID(items.create(KEY_ACCOUNT, bytes));
  auto back = CORVANTA_TRY(items.read(KEY_ACCOUNT));
  if (back && same_bytes(*back, bytes)) return {};
  // A wrong item must not stay: the next trust step prefers a live main item over the holding
  // copy. With it deleted, that step restores from holding instead. If the delete itself fails,
  // its reason is returned rather than the mismatch.
  CORVANTA_TRY_VOID(items.remove(KEY_ACCOUNT));
  return fail("ReadBackMismatch");
}

TrustOutcome trust_orchestrator(Keychain* keychain, const fs::path& executable, const fs::path& marker_dir) {
  using K = TrustOutcome::Kind;
  Items items(keychain, executable);

  // Settled before anything else, because creating the holding item further down fails over an
  // existing one.
  auto holding = items.read(HOLDING_ACCOUNT);
  if (!holding) return TrustOutcome::failed(holding.error().message());
  if (*holding) {
    auto main = items.read(KEY_ACCOUNT);
    if (!main) return TrustOutcome::failed(main.error().message());
    // Only the holding copy is left, as after a run that stopped between deleting the main item
    // and creating it again.
    if (!*main) {
      if (auto r = create_checked(items, (*holding)->bytes()); !r) return TrustOutcome::failed(r.error().message());
      if (auto r = items.remove(HOLDING_ACCOUNT); !r) return TrustOutcome::failed(r.error().message());
      // The marker is written last. If that fails, the outcome is `failed` although the key is
      // already back in the main item.
      if (auto r = write_marker(marker_dir, executable); !r) return TrustOutcome::failed(r.error().message());
      return {K::restored_from_holding, std::nullopt};
    }
    // Both exist: the live item wins.
    if (auto r = items.remove(HOLDING_ACCOUNT); !r) return TrustOutcome::failed(r.error().message());
  }

  auto main = items.read(KEY_ACCOUNT);
  if (!main) return TrustOutcome::failed(main.error().message());
  if (!*main) return {K::no_key, std::nullopt};
  // Checked only after the main item was read, so a marker without a key still answers no_key.
  if (marker_trusts(marker_dir, executable)) return {K::already_trusted, std::nullopt};

  // Refers into `main`, whose in-memory copy outlives the deletion of the item below.
  const SecretBytes& key = **main;
  if (auto r = items.create(HOLDING_ACCOUNT, key.bytes()); !r) return TrustOutcome::failed(r.error().message());
  if (auto r = items.remove(KEY_ACCOUNT); !r) return TrustOutcome::failed(r.error().message());
  if (auto r = create_checked(items, key.bytes()); !r) return TrustOutcome::failed(r.error().message());
  if (auto r = items.remove(HOLDING_ACCOUNT); !r) return TrustOutcome::failed(r.error().message());
  if (auto r = write_marker(marker_dir, executable); !r) return TrustOutcome::failed(r.error().message());
  return {K::recreated, std::nullopt};
}

Result<void> replace_key_trusting_orchestrator(Keychain* keychain, const fs::path& executable,
                                               const SecretText& new_key) {
  Items items(keychain, executable);
  auto holding = CORVANTA_TRY(items.read(HOLDING_ACCOUNT));
  if (holding) {
    // Fold a leftover holding copy back before the new key is written.
    auto main = CORVANTA_TRY(items.read(KEY_ACCOUNT));
    // Without a main item the holding copy is the only old key, so it is restored before its
    // account is reused for the new one.
    if (!main) CORVANTA_TRY_VOID(create_checked(items, holding->bytes()));
    CORVANTA_TRY_VOID(items.remove(HOLDING_ACCOUNT));
  }
  // Until the main item is deleted, an interruption keeps the old key, since the live item wins;
  // after that, the holding copy brings in the new one.
  CORVANTA_TRY_VOID(items.create(HOLDING_ACCOUNT, new_key.bytes()));
  auto main = CORVANTA_TRY(items.read(KEY_ACCOUNT));
  if (main) CORVANTA_TRY_VOID(items.remove(KEY_ACCOUNT));
  // On failure the holding item keeps the new key; the next trust step restores from it.
  CORVANTA_TRY_VOID(create_checked(items, new_key.bytes()));
  // Only a warning, because the main item already holds the verified new key. The leftover copy is
  // removed by the next trust step or replacement.
  if (auto r = items.remove(HOLDING_ACCOUNT); !r)
    log::warn("desktop::keychain_trust", "Could not drop the holding item after restoring the key: {}", r.error().message());
  return {};
}

}  // namespace corvanta::keys
