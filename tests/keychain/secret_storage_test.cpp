// The master key item: its text, reading it, and creating it when absent on both roads, each on
// the memory keychain and on a real gnome-keyring.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "keychain_layers.hpp"
#include "keys/keychain_access.hpp"
#include "keys/secret_storage.hpp"

namespace corvanta::keys {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type and outside the unnamed one below. A failed comparison then prints, for example, "failed
// (SecretsStored)".
void PrintTo(const EnsureOutcome& outcome, std::ostream* out) {
  *out << outcome.word();
  if (!outcome.reason.empty()) *out << " (" << outcome.reason << ")";
}

namespace {

using testing::KeychainLayerTest;
using testing::KeychainOp;
using testing::LayerKind;
using testing::MemoryKeychain;

const std::filesystem::path kOrchestrator = "/opt/corvanta/orchestrator/bin/orchestrator";

// The two ways to ensure the key. The keychain road creates the item with an access list, the
// store road goes through an entry and creates it without one.
enum class Road { keychain, store };

const char* road_name(Road road) { return road == Road::keychain ? "keychain road" : "credential-store road"; }

// Gives both roads one signature. The keychain road takes a single hook and the store road a list,
// so an empty hook is left out of the list instead of being passed on as an element.
EnsureOutcome ensure(Road road, const EnsureHook& hook = {}) {
  if (road == Road::keychain) return ensure_with(kOrchestrator, hook);
  std::vector<EnsureHook> hooks;
  if (hook) hooks.push_back(hook);
  return ensure_default_with(hooks);
}

// Decodes the `k` member of a key text; empty when it is not 32 bytes of unpadded base64url.
std::vector<std::uint8_t> decoded_k(std::string_view text) {
  // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
  // ends in the empty result below.
  auto jwk = nlohmann::json::parse(text, nullptr, false);
  if (!jwk.is_object() || !jwk.contains("k") || !jwk["k"].is_string()) return {};
  std::string k = jwk["k"];
  // Twice the size of a key, so that a wrong length of up to 64 bytes shows in the result instead
  // of failing the decode. Callers compare the size with 32.
  std::vector<std::uint8_t> bytes(64);
  std::size_t length = 0;
  // No characters are ignored and no end pointer is given, so padding, white space or a character
  // outside the URL-safe alphabet makes the whole decode fail.
  if (sodium_base642bin(bytes.data(), bytes.size(), k.data(), k.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return {};
  bytes.resize(length);
  return bytes;
}

// Replaces the random source and puts the previous one back on destruction, so scopes can nest. It
// must be a named local: a temporary would restore the old source before the test used the new
// one.
class RandomScope {
 public:
  explicit RandomScope(RandomSource source) : previous_(set_random_source(std::move(source))) {}
  ~RandomScope() { set_random_source(std::move(previous_)); }

 private:
  RandomSource previous_;
};

// ---- key text ----

TEST(KeyText, HasItsFixedFormAroundTheEncodedBytes) {
  std::array<std::uint8_t, 32> key{};
  // Each triple fb ff bf splits into the six-bit values 62, 63, 62, 63, which are "-_-_" in the
  // URL-safe alphabet and would be "+/+/" in the standard one. Ten triples give 40 characters, and
  // the last two bytes, 00 01, give "AAE" without padding.
  for (std::size_t i = 0; i < 30; ++i) key[i] = std::array<std::uint8_t, 3>{0xfb, 0xff, 0xbf}[i % 3];
  key[30] = 0x00;
  key[31] = 0x01;
  SecretText text = jwk_for_key(key);
  EXPECT_EQ(text.view(),
            R"({"alg":"A256GCM","ext":true,"k":"-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_AAE",)"
            R"("key_ops":["encrypt","decrypt"],"kty":"oct"})");
  // 43 characters of encoded key plus 79 of fixed text. The length is the same for any 32-byte
  // key.
  EXPECT_EQ(text.size(), 122u);
}

TEST(KeyText, GeneratedKeysAreFreshAndWellFormed) {
  auto first = generate_jwk();
  auto second = generate_jwk();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 122u);
  EXPECT_EQ(decoded_k(first->view()).size(), 32u);
  EXPECT_NE(first->view(), second->view());
  // ordered_json keeps the members in the order of the text. The plain json type sorts them by
  // name, and since the expected order is alphabetical it would hide a wrong one.
  auto jwk = nlohmann::ordered_json::parse(first->view());
  std::vector<std::string> members;
  for (auto& [name, value] : jwk.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"alg", "ext", "k", "key_ops", "kty"}));
}

TEST(KeyText, RandomSourceFailureIsReportedWithItsStatus) {
  // Any status but zero counts as a failure, and the number is carried into the error text.
  RandomScope failing([](std::span<std::uint8_t>) { return 5; });
  auto text = generate_jwk();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "random: 5");
}

// ---- both roads, both layers ----

class MasterKey : public KeychainLayerTest {
 protected:
  // Removes both items, because either one left over changes the next outcome: the key item gives
  // already_present, the holding item HoldingPresent.
  void clear() {
    ASSERT_TRUE(delete_generic_password(chain(), SERVICE, KEY_ACCOUNT));
    ASSERT_TRUE(delete_generic_password(chain(), SERVICE, HOLDING_ACCOUNT));
  }
};

TEST_P(MasterKey, EitherRoadCreatesAKeyOnceAndThenFindsIt) {
  for (Road road : {Road::keychain, Road::store}) {
    SCOPED_TRACE(road_name(road));
    clear();
    EXPECT_EQ(ensure(road).word(), "created");

    auto item = snapshot(KEY_ACCOUNT);
    ASSERT_TRUE(item);
    std::string_view text(reinterpret_cast<const char*>(item->data.data()), item->data.size());
    EXPECT_EQ(text.size(), 122u);
    EXPECT_EQ(decoded_k(text).size(), 32u);
    EXPECT_EQ(item->attributes.label, "Corvanta");
    if (road == Road::keychain) {
      ASSERT_TRUE(item->attributes.access);
      EXPECT_EQ(item->attributes.access->description, "Corvanta");
      // The order matters to this comparison: the running program comes first, then the
      // orchestrator.
      EXPECT_EQ(item->attributes.access->trusted,
                (std::vector<TrustedApplication>{{running_program()}, {kOrchestrator.native()}}));
    } else {
      EXPECT_FALSE(item->attributes.access);
    }

    // Counted after the key was created, so an equal count later means that the second call wrote
    // nothing, not even the same bytes again.
    const std::size_t before = writes();
    EXPECT_EQ(ensure(road), EnsureOutcome::already_present());
    EXPECT_EQ(writes(), before);
    auto again = snapshot(KEY_ACCOUNT);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->data == item->data);
  }
}

TEST_P(MasterKey, HoldingItemAloneStopsBothRoadsAndNothingIsWritten) {
  // The temporary from generate_jwk lives until the end of this statement, so the view stays valid
  // while seed runs.
  seed(HOLDING_ACCOUNT, generate_jwk()->view());
  const std::size_t before = writes();
  for (Road road : {Road::keychain, Road::store}) {
    SCOPED_TRACE(road_name(road));
    bool hook_ran = false;
    // The hook would allow the write, so the refusal comes from the holding item alone, and it
    // comes before any hook is asked.
    auto outcome = ensure(road, [&]() -> Result<void> {
      hook_ran = true;
      return {};
    });
    EXPECT_EQ(outcome, EnsureOutcome::failed("HoldingPresent"));
    EXPECT_FALSE(hook_ran);
  }
  EXPECT_EQ(writes(), before);
  EXPECT_FALSE(snapshot(KEY_ACCOUNT));
}

TEST_P(MasterKey, KeyThatIsNotUtf8IsPresentOnTheKeychainRoadAndBadEncodingOnTheStoreRoad) {
  // 0xc3 opens a two-byte sequence but 0x28 cannot continue it, and 0xff is never valid. The
  // keychain road asks only whether the item exists, while the store road has to decode it as
  // text; neither overwrites it.
  const std::uint8_t raw[] = {'{', 0xc3, 0x28, 0xff, '}'};
  seed(KEY_ACCOUNT, raw);
  const std::size_t before = writes();

  EXPECT_EQ(ensure(Road::keychain), EnsureOutcome::already_present());
  EXPECT_EQ(ensure(Road::store), EnsureOutcome::failed("BadEncoding"));
  auto entry = key_entry();
  ASSERT_TRUE(entry);
  KeyRead read = read_key(*entry);
  EXPECT_TRUE(read.is_failed());
  EXPECT_EQ(read.reason, "BadEncoding");

  EXPECT_EQ(writes(), before);
  auto item = snapshot(KEY_ACCOUNT);
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->data.equals(raw));
}

// Both roads meet the same status. The keychain road puts the number in its reason, the store road
// the name of the kind it maps to.
TEST_P(MasterKey, LockedKeychainIsAStatusOnOneRoadAndAKindOnTheOther) {
  lock();
  EXPECT_EQ(ensure(Road::keychain), EnsureOutcome::failed("OSStatus -25308"));
  EXPECT_EQ(ensure(Road::store), EnsureOutcome::failed("NoStorageAccess"));
  EXPECT_EQ(writes(), 0u);
}

TEST_P(MasterKey, LiveKeyIsTheKeyItemElseTheHoldingItem) {
  auto entry = key_entry();
  ASSERT_TRUE(entry);
  // The same entry is used for the reads below and sees each item as it is added, so it looks in
  // the keychain every time and keeps no earlier answer.
  EXPECT_TRUE(read_live_key(*entry).is_absent());

  // The text is no JWK, yet it comes back unchanged: reading a key checks its encoding, not its
  // form.
  seed(HOLDING_ACCOUNT, "holding text");
  KeyRead holding = read_live_key(*entry);
  ASSERT_TRUE(holding.is_present());
  EXPECT_EQ(holding.text.view(), "holding text");
  EXPECT_TRUE(read_key(*entry).is_absent());  // read_key alone never looks at the holding item

  seed(KEY_ACCOUNT, "key text");
  KeyRead live = read_live_key(*entry);
  ASSERT_TRUE(live.is_present());
  EXPECT_EQ(live.text.view(), "key text");
}

INSTANTIATE_TEST_SUITE_P(Layers, MasterKey, ::testing::Values(LayerKind::memory, LayerKind::secret_service),
                         testing::layer_name);

// ---- failures only the memory keychain can stage ----

class MasterKeyFaults : public ::testing::Test {
 protected:
  // Must stay above scope_, which is built from it; members are initialized in the order of their
  // declaration.
  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  testing::ScopedKeychain scope_{keychain_};
};

// The nth value counts calls of one operation within an ensure: the first find looks for the key
// item, the second for the holding item. The single add creates the key.
TEST_F(MasterKeyFaults, KeychainStatusOfEachStepBecomesTheReason) {
  const struct {
    const char* step;
    KeychainOp op;
    std::size_t nth;
  } cases[] = {
      {"reading the key item", KeychainOp::find, 1},
      {"reading the holding item", KeychainOp::find, 2},
      {"creating the item", KeychainOp::add, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    keychain_->fail_call(c.op, -25308, c.nth);
    EXPECT_EQ(ensure_with(kOrchestrator), EnsureOutcome::failed("OSStatus -25308"));
    EXPECT_EQ(keychain_->item_count(), 0u);
    // Drops the fault so that it cannot reach into the next case, whose nth refers to its own
    // calls.
    keychain_->clear_faults();
  }
  // The add that was made to fail does not count as a write.
  EXPECT_EQ(keychain_->writes(), 0u);
}

TEST_F(MasterKeyFaults, StoreFailuresBecomeKindNames) {
  const struct {
    const char* step;
    KeychainOp op;
    std::size_t nth;
    KeychainStatus status;
    const char* reason;
  } cases[] = {
      {"reading the key item", KeychainOp::find, 1, -61, "PlatformFailure"},
      {"reading the holding item", KeychainOp::find, 2, -25308, "NoStorageAccess"},
      {"writing the key", KeychainOp::add, 1, -34, "PlatformFailure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    keychain_->fail_call(c.op, c.status, c.nth);
    // Unlike the keychain road, this one loses the number: -61 and -34 both end as
    // PlatformFailure.
    EXPECT_EQ(ensure_default_with(), EnsureOutcome::failed(c.reason));
    EXPECT_EQ(keychain_->item_count(), 0u);
    keychain_->clear_faults();
  }
}

TEST_F(MasterKeyFaults, RandomFailureIsRandomAndNothingRunsOrIsWritten) {
  // The outcome says only "Random" and drops the status 38, although the error of generate_jwk
  // itself carries the number.
  RandomScope failing([](std::span<std::uint8_t>) { return 38; });
  bool hook_ran = false;
  EnsureHook hook = [&]() -> Result<void> {
    hook_ran = true;
    return {};
  };
  EXPECT_EQ(ensure_with(kOrchestrator, hook), EnsureOutcome::failed("Random"));
  EXPECT_EQ(ensure_default_with(std::span(&hook, 1)), EnsureOutcome::failed("Random"));
  EXPECT_FALSE(hook_ran);
  EXPECT_EQ(keychain_->writes(), 0u);
}

TEST_F(MasterKeyFaults, HooksRunAfterTheKeyIsGeneratedAndTheirFailureWritesNothing) {
  std::vector<std::string> order;
  // Fills the key with 0, 1, 2 and so on and returns zero for success, so generation passes and
  // its place in the order can be seen.
  RandomScope recording([&](std::span<std::uint8_t> out) {
    order.push_back("random");
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
    return 0;
  });
  EnsureHook refuse = [&]() -> Result<void> {
    order.push_back("refuse");
    return fail("SecretsStored");
  };
  // Stands behind the refusing hook in the list; if it ran, the loop over the hooks would have
  // gone on after a failure.
  EnsureHook never = [&]() -> Result<void> {
    order.push_back("never");
    return {};
  };

  EXPECT_EQ(ensure_with(kOrchestrator, refuse), EnsureOutcome::failed("SecretsStored"));
  EXPECT_EQ(order, (std::vector<std::string>{"random", "refuse"}));

  order.clear();
  const std::array<EnsureHook, 2> hooks{refuse, never};
  EXPECT_EQ(ensure_default_with(hooks), EnsureOutcome::failed("SecretsStored"));
  EXPECT_EQ(order, (std::vector<std::string>{"random", "refuse"}));
  EXPECT_EQ(keychain_->writes(), 0u);

  // With the key present, no key is generated and no hook runs.
  keychain_->put(SERVICE, KEY_ACCOUNT, "present");
  order.clear();
  EXPECT_EQ(ensure_with(kOrchestrator, refuse), EnsureOutcome::already_present());
  EXPECT_EQ(ensure_default_with(hooks), EnsureOutcome::already_present());
  EXPECT_TRUE(order.empty());
}

TEST_F(MasterKeyFaults, PassingHooksLetTheKeyBeWrittenInOrder) {
  std::vector<std::string> order;
  // Hooks run in list order, and the key is written only once the last has returned success.
  const std::array<EnsureHook, 2> hooks{[&]() -> Result<void> {
                                          order.push_back("first");
                                          return {};
                                        },
                                        [&]() -> Result<void> {
                                          order.push_back("second");
                                          return {};
                                        }};
  EXPECT_EQ(ensure_default_with(hooks), EnsureOutcome::created());
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(keychain_->item(SERVICE, KEY_ACCOUNT));
}

TEST(MasterKeyWithoutStore, StoreRoadAnswersNoDefaultStore) {
  testing::ScopedCredentialStore none(nullptr);
  // On the store road the failure already shows when the entry is built, and ensure passes the
  // same kind name on as its reason.
  auto entry = key_entry();
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().name(), "NoDefaultStore");
  EXPECT_EQ(ensure_default_with(), EnsureOutcome::failed("NoDefaultStore"));
}

TEST(MasterKeyWithoutStore, HoldingEntryThatCannotBeBuiltIsItsKindName) {
  auto keychain = std::make_shared<MemoryKeychain>();
  testing::ScopedKeychain scope(keychain);
  auto entry = key_entry();
  ASSERT_TRUE(entry);
  // The key entry was built while a store existed; the holding entry is built after it is gone.
  testing::ScopedCredentialStore none(nullptr);
  // No key item is stored, so the read moves on to the holding item and has to build an entry for
  // it. That failure is reported as failed, not as an absent key.
  KeyRead read = read_live_key(*entry);
  EXPECT_TRUE(read.is_failed());
  EXPECT_EQ(read.reason, "NoDefaultStore");
}

TEST(EnsureOutcomeWords, AreTheOutcomeNames) {
  EXPECT_EQ(EnsureOutcome::created().word(), "created");
  EXPECT_EQ(EnsureOutcome::already_present().word(), "already_present");
  // word() leaves the reason out, so "x" does not appear.
  EXPECT_EQ(EnsureOutcome::failed("x").word(), "failed");
}

}  // namespace
}  // namespace corvanta::keys
