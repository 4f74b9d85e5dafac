/*
 * Builds the master key text from fresh random bytes, reads it back through the credential store
 * and creates it when it is missing. Both creation roads keep one order: look for the key item,
 * look for the holding item, generate the text, run the checks, write last. A failure before that
 * final write therefore leaves the stored items as they were. The roads differ in how they look
 * and write: one searches for keychain items directly, the other reads entries of the default
 * store. KEY_LOCK is the caller's to hold; the random source has a separate lock that is taken
 * here.
 */
#include "keys/secret_storage.hpp"

#include <cerrno>

#include <sys/random.h>

#include <sodium.h>

#include "keys/keychain_access.hpp"

namespace corvanta::keys {

std::mutex KEY_LOCK;

namespace {

constexpr std::string_view kTextBeforeKey = R"({"alg":"A256GCM","ext":true,"k":")";
constexpr std::string_view kTextAfterKey = R"(","key_ops":["encrypt","decrypt"],"kty":"oct"})";
// 32 bytes are 256 bits at 6 bits a character: 42 characters carry 252 bits and a 43rd the last 4.
constexpr std::size_t kEncodedKeyLength = 43;
// 33 + 43 + 46 = 122: changing either fixed part without the declared length stops the build.
static_assert(kTextBeforeKey.size() + kEncodedKeyLength + kTextAfterKey.size() == kKeyTextLength);

// getrandom may deliver fewer bytes than asked for, so each round asks only for the rest, starting
// behind what is already filled. An empty span succeeds without a call.
int system_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      // A signal interrupted the call before it delivered anything, so the same request is
      // repeated.
      if (errno == EINTR) continue;
      return errno;
    }
    filled += static_cast<std::size_t>(n);
  }
  return 0;
}

std::mutex random_mutex;
RandomSource random_source;  // guarded by random_mutex; empty: the system source

// Copies the source under the lock but calls it after release, so a source may itself call
// set_random_source without deadlocking.
int fill_random(std::span<std::uint8_t> out) {
  RandomSource source;
  {
    std::lock_guard lock(random_mutex);
    source = random_source;
  }
  return source ? source(out) : system_random(out);
}

}  // namespace

std::string_view EnsureOutcome::word() const {
  switch (kind) {
    case Kind::created: return "created";
    case Kind::already_present: return "already_present";
    case Kind::failed: return "failed";
  }
  return "failed";
}

SecretText jwk_for_key(std::span<const std::uint8_t, kKeyBytes> key) {
  // The encoded length includes the terminating zero, so this buffer has 44 characters and only
  // the first 43 go into the text.
  SecretText encoded(sodium_base64_ENCODED_LEN(kKeyBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
  sodium_bin2base64(encoded.data(), encoded.size(), key.data(), key.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  SecretText text;
  text.reserve(kKeyTextLength);  // one block: no copy of the key is left behind by growing
  text.append(kTextBeforeKey);
  text.append(std::string_view(encoded.data(), kEncodedKeyLength));
  text.append(kTextAfterKey);
  return text;
}

Result<SecretText> generate_jwk() {
  SecretBytes key(kKeyBytes);
  if (int status = fill_random(key.span()); status != 0)
    return failf("random: {}", status);
  return jwk_for_key(std::span<const std::uint8_t, kKeyBytes>(key.data(), kKeyBytes));
}

RandomSource set_random_source(RandomSource source) {
  std::lock_guard lock(random_mutex);
  return std::exchange(random_source, std::move(source));
}

keyring_store::StoreResult<keyring_store::Entry> key_entry() {
  return keyring_store::Entry::make(SERVICE, KEY_ACCOUNT);
}

KeyRead read_key(const keyring_store::Entry& entry) {
  auto text = entry.get_password();
  if (text) return KeyRead::present(std::move(*text));
  // Only a missing entry counts as absent. A locked or failing store must not look like a missing
  // key, because absence is what lets a new key be created.
  if (text.error().kind == keyring_store::ErrorKind::NoEntry) return KeyRead::absent();
  return KeyRead::failed(std::string(text.error().name()));
}

KeyRead read_live_key(const keyring_store::Entry& entry) {
  KeyRead live = read_key(entry);
  // A failed read is answered as it is; falling back to the holding item then could hand out a key
  // while the state of the main item is unknown.
  if (!live.is_absent()) return live;
  auto holding = keyring_store::Entry::make(SERVICE, HOLDING_ACCOUNT);
  if (!holding) return KeyRead::failed(std::string(holding.error().name()));
  return read_key(*holding);
}

EnsureOutcome ensure_with(const std::filesystem::path& executable, const EnsureHook& hook) {
  // Presence is all that counts here: an item whose data is not UTF-8 is present too.
  auto key = find_item(nullptr, SERVICE, KEY_ACCOUNT);
  if (!key) return EnsureOutcome::failed(status_reason(key.error()));
  if (*key) return EnsureOutcome::already_present();

  auto holding = find_item(nullptr, SERVICE, HOLDING_ACCOUNT);
  if (!holding) return EnsureOutcome::failed(status_reason(holding.error()));
  // A key in the holding item is what read_live_key falls back to; a new key item beside it would
  // take precedence and hide it.
  if (*holding) return EnsureOutcome::failed("HoldingPresent");

  auto text = generate_jwk();
  if (!text) return EnsureOutcome::failed("Random");

  if (hook) {
    if (auto checked = hook(); !checked) return EnsureOutcome::failed(checked.error().message());
  }

  auto created = create_generic_password_with_access(nullptr, SERVICE, KEY_ACCOUNT, text->bytes(),
                                                     std::span(&executable, 1), SERVICE);
  if (!created) return EnsureOutcome::failed(status_reason(created.error()));
  return EnsureOutcome::created();
}

// Unlike ensure_with, this reads the item's data to learn whether it is there, so an item that
// cannot be read gives `failed` here, not `already_present`.
EnsureOutcome ensure_default_with(std::span<const EnsureHook> hooks) {
  auto entry = key_entry();
  if (!entry) return EnsureOutcome::failed(std::string(entry.error().name()));

  KeyRead current = read_key(*entry);
  if (current.is_present()) return EnsureOutcome::already_present();
  if (current.is_failed()) return EnsureOutcome::failed(std::move(current.reason));

  auto holding_entry = keyring_store::Entry::make(SERVICE, HOLDING_ACCOUNT);
  if (!holding_entry) return EnsureOutcome::failed(std::string(holding_entry.error().name()));
  KeyRead holding = read_key(*holding_entry);
  if (holding.is_present()) return EnsureOutcome::failed("HoldingPresent");
  if (holding.is_failed()) return EnsureOutcome::failed(std::move(holding.reason));

  auto text = generate_jwk();
  if (!text) return EnsureOutcome::failed("Random");

  for (const auto& hook : hooks) {
    // Calling an empty std::function would throw.
    if (!hook) continue;
    if (auto checked = hook(); !checked) return EnsureOutcome::failed(checked.error().message());
  }

  auto set = entry->set_password(text->view());
  if (!set) return EnsureOutcome::failed(std::string(set.error().name()));
  return EnsureOutcome::created();
}

}  // namespace corvanta::keys
