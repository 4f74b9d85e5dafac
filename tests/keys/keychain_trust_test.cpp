/*
 * Runs the trust and replace operations against an in-memory keychain. The key can sit under the
 * main account, under the holding account or under both, and a marker on disk records which
 * executable the main item already trusts. After a run the tests read the accounts back to see
 * which key is left and where. The fault tests count the keychain calls of an undisturbed run,
 * then repeat it on a fresh keychain once per call, with a hook failing that one call.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "keys/keychain_access.hpp"
#include "keys/keychain_trust.hpp"
#include "keys/trust_marker.hpp"
#include "support/memory_keychain.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::keys {
namespace {

namespace fs = std::filesystem;
using testing::KeychainOp;
using testing::MemoryKeychain;
using testing::TempDir;
using K = TrustOutcome::Kind;

const std::string kKey = R"({"kty":"oct","k":"old-key-bytes"})";
const std::string kNewKey = R"({"kty":"oct","k":"new-key-bytes"})";
const fs::path kExe = "/opt/corvanta/orchestrator/corvanta_orchestrator";

// A missing item gives nullopt, which compares unequal to any key text, so callers can compare
// without checking for the item first.
std::optional<std::string> text_of(const MemoryKeychain& kc, std::string_view account) {
  auto item = kc.item(SERVICE, account);
  if (!item) return std::nullopt;
  auto b = item->data.bytes();
  return std::string(b.begin(), b.end());
}

// Fails the n-th keychain call (counting every operation) with an I/O status.
void fail_nth_call(MemoryKeychain& kc, std::size_t n) {
  // The hook runs after this function has returned, so the counter lives on the heap and is shared
  // with any copy of the closure. Counting starts at 1 and only the n-th call fails; calls after
  // it go through again.
  auto count = std::make_shared<std::size_t>(0);
  kc.set_hook([count, n](KeychainOp, const std::string&, const std::string&) -> std::optional<KeychainStatus> {
    if (++*count == n) return kStatusIoFailure;
    return std::nullopt;
  });
}

enum class Start { main_only, holding_only, both };

// The fixture itself never creates the marker folder, which lets a test put a plain file in its
// place.
struct Fixture {
  TempDir dir;
  std::shared_ptr<MemoryKeychain> kc = std::make_shared<MemoryKeychain>();
  fs::path marker_dir() const { return dir / "data"; }

  explicit Fixture(Start start, bool marker = false) {
    if (start != Start::holding_only) kc->put(SERVICE, KEY_ACCOUNT, kKey);
    if (start != Start::main_only) kc->put(SERVICE, HOLDING_ACCOUNT, kKey);
    if (marker) {
      // An ASSERT here would not compile, because it returns from the function and a constructor
      // cannot do that.
      EXPECT_TRUE(write_marker(marker_dir(), kExe));
    }
  }
  TrustOutcome trust() { return trust_orchestrator(kc.get(), kExe, marker_dir()); }
  // One copy under either account is enough, since a later trust run can restore the main item
  // from the holding item.
  bool key_survives(const std::string& key) const {
    return text_of(*kc, KEY_ACCOUNT) == key || text_of(*kc, HOLDING_ACCOUNT) == key;
  }
};

TEST(KeychainTrust, TheRepairTable) {
  // Without a key the marker changes nothing, and a key found only in holding is restored whatever
  // the marker says. Once the main item exists the marker alone decides: {true, true, false} and
  // {true, false, false} both give recreated.
  struct Row {
    bool main, holding, marker;
    K outcome;
  } rows[] = {
      {false, false, false, K::no_key},           {false, false, true, K::no_key},
      {false, true, false, K::restored_from_holding}, {false, true, true, K::restored_from_holding},
      {true, true, true, K::already_trusted},     {true, true, false, K::recreated},
      {true, false, true, K::already_trusted},    {true, false, false, K::recreated},
  };
  for (const auto& row : rows) {
    // A new folder per row keeps the marker written by one row from deciding the next.
    TempDir dir;
    MemoryKeychain kc;
    if (row.main) kc.put(SERVICE, KEY_ACCOUNT, kKey);
    if (row.holding) kc.put(SERVICE, HOLDING_ACCOUNT, kKey);
    if (row.marker) {
      ASSERT_TRUE(write_marker(dir.path(), kExe));
    }
    auto outcome = trust_orchestrator(&kc, kExe, dir.path());
    SCOPED_TRACE(::testing::PrintToString(std::tuple{row.main, row.holding, row.marker}));
    EXPECT_EQ(outcome.kind, row.outcome) << outcome.word();
    // The holding item must be gone after every row, including those that started with both items.
    EXPECT_FALSE(kc.item(SERVICE, HOLDING_ACCOUNT));
    if (row.main || row.holding) {
      EXPECT_EQ(text_of(kc, KEY_ACCOUNT), kKey);
      EXPECT_TRUE(marker_trusts(dir.path(), kExe));
    }
  }
}

TEST(KeychainTrust, ARecreatedItemTrustsTheOrchestratorAndIsNotTouchedAgain) {
  Fixture f(Start::main_only);
  ASSERT_EQ(f.trust().kind, K::recreated);
  auto item = f.kc->item(SERVICE, KEY_ACCOUNT);
  ASSERT_TRUE(item && item->access);
  EXPECT_EQ(item->access->description, "Corvanta");
  // The order matters: the running program comes first and the orchestrator last, which is why
  // other tests read the orchestrator's entry with back().
  ASSERT_EQ(item->access->trusted.size(), 2u);
  EXPECT_EQ(item->access->trusted[0].path, f.kc->running_program());
  EXPECT_EQ(item->access->trusted[1].path, kExe.string());

  // The first run left a marker, so the second must stop without a single keychain write.
  auto writes = f.kc->writes();
  EXPECT_EQ(f.trust().kind, K::already_trusted);
  EXPECT_EQ(f.kc->writes(), writes);
}

TEST(KeychainTrust, AnotherExecutableGetsTheItemRecreated) {
  Fixture f(Start::main_only, /*marker=*/true);
  EXPECT_EQ(f.trust().kind, K::already_trusted);
  // The marker is tied to the path it was written for, so one for kExe does not count for this
  // second path.
  const fs::path packaged = "/opt/corvanta/resources/orchestrator/corvanta_orchestrator";
  auto outcome = trust_orchestrator(f.kc.get(), packaged, f.marker_dir());
  EXPECT_EQ(outcome.kind, K::recreated);
  EXPECT_EQ(f.kc->item(SERVICE, KEY_ACCOUNT)->access->trusted.back().path, packaged.string());
  EXPECT_EQ(text_of(*f.kc, KEY_ACCOUNT), kKey);
}

TEST(KeychainTrust, AFaultAtAnyStepNeverLosesTheKeyAndTheNextStepRepairs) {
  for (auto start : {Start::main_only, Start::holding_only, Start::both}) {
    // Count the calls of an undisturbed run, then fail each of them in turn.
    std::size_t total = 0;
    {
      Fixture f(start);
      f.trust();
      // The fault hook counts every operation, so this list has to name each kind the run uses;
      // one left out would lower the total and leave the last calls untested.
      for (auto op : {KeychainOp::status, KeychainOp::trusted_application, KeychainOp::find, KeychainOp::add,
                      KeychainOp::update, KeychainOp::remove, KeychainOp::attributes})
        total += f.kc->calls(op);
    }
    // Guards against a count so low that the loop below would prove little or nothing.
    ASSERT_GT(total, 3u);
    for (std::size_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(::testing::Message() << "start " << int(start) << ", failing call " << n);
      Fixture f(start);
      fail_nth_call(*f.kc, n);
      auto outcome = f.trust();
      EXPECT_EQ(outcome.kind, K::failed);
      EXPECT_EQ(outcome.reason, "OSStatus -36");
      EXPECT_TRUE(f.key_survives(kKey));

      f.kc->set_hook({});
      auto again = f.trust();
      // Which success comes back depends on how far the failed run got, so only failed and no_key
      // are ruled out.
      EXPECT_NE(again.kind, K::failed) << again.reason.value_or("");
      EXPECT_NE(again.kind, K::no_key);
      EXPECT_EQ(text_of(*f.kc, KEY_ACCOUNT), kKey);
      EXPECT_FALSE(f.kc->item(SERVICE, HOLDING_ACCOUNT));
    }
  }
}

TEST(KeychainTrust, AMarkerThatCannotBeWrittenFailsAfterTheItemWasRecreated) {
  Fixture f(Start::main_only);
  testing::write_text(f.marker_dir(), "a file where the folder goes");
  auto outcome = f.trust();
  // The marker comes last, so its failure is reported although the keychain already holds the
  // recreated item with its access list.
  EXPECT_EQ(outcome, TrustOutcome::failed("NotADirectory"));
  EXPECT_EQ(text_of(*f.kc, KEY_ACCOUNT), kKey);
  EXPECT_TRUE(f.kc->item(SERVICE, KEY_ACCOUNT)->access);
}

TEST(KeychainTrust, AReadBackWithOtherBytesDeletesTheNewItem) {
  MemoryKeychain kc;
  // Armed by the add of the main item, so that the next find of it, the read-back, meets changed
  // bytes. The hook acts before the find is answered and returns nullopt, so the call itself
  // succeeds and only the comparison can notice.
  bool added = false;
  kc.set_hook([&](KeychainOp op, const std::string& service, const std::string& account) -> std::optional<KeychainStatus> {
    if (op == KeychainOp::add && account == std::string(KEY_ACCOUNT)) added = true;
    else if (op == KeychainOp::find && added && account == std::string(KEY_ACCOUNT)) {
      added = false;
      std::string other = "tampered";
      kc.replace_data(service, account, std::span(reinterpret_cast<const std::uint8_t*>(other.data()), other.size()));
    }
    return std::nullopt;
  });
  std::string key = kKey;
  auto r = create_original_checked(&kc, kExe, std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  EXPECT_EQ(r.error(), "ReadBackMismatch");
  EXPECT_FALSE(kc.item(SERVICE, KEY_ACCOUNT));
}

TEST(KeychainTrust, ReplacingTheKeyKeepsAKeyAtEveryStep) {
  SecretText new_key(kNewKey.data(), kNewKey.size());
  std::size_t total = 0;
  {
    Fixture f(Start::main_only);
    ASSERT_TRUE(replace_key_trusting_orchestrator(f.kc.get(), kExe, new_key));
    EXPECT_EQ(text_of(*f.kc, KEY_ACCOUNT), kNewKey);
    EXPECT_FALSE(f.kc->item(SERVICE, HOLDING_ACCOUNT));
    EXPECT_EQ(f.kc->item(SERVICE, KEY_ACCOUNT)->access->trusted.back().path, kExe.string());
    EXPECT_FALSE(fs::exists(f.marker_dir() / trust_marker_file));  // the marker is not touched
    total = f.kc->calls(KeychainOp::find) + f.kc->calls(KeychainOp::add) + f.kc->calls(KeychainOp::remove) +
            f.kc->calls(KeychainOp::trusted_application) + f.kc->calls(KeychainOp::attributes);
  }
  for (std::size_t n = 1; n <= total; ++n) {
    SCOPED_TRACE(::testing::Message() << "failing call " << n);
    Fixture f(Start::main_only);
    fail_nth_call(*f.kc, n);
    auto r = replace_key_trusting_orchestrator(f.kc.get(), kExe, new_key);
    // The very last call (dropping the holding item) only warns.
    if (r) {
      EXPECT_EQ(text_of(*f.kc, KEY_ACCOUNT), kNewKey);
      continue;
    }
    // After a failure either key may be the one left, depending on whether the fault came before
    // or after the swap.
    EXPECT_TRUE(f.key_survives(kKey) || f.key_survives(kNewKey));
    f.kc->set_hook({});
    EXPECT_NE(f.trust().kind, K::no_key);
  }
}

TEST(KeychainTrust, AFailedFinalDropOfTheHoldingItemOnlyWarns) {
  Fixture f(Start::main_only);
  SecretText new_key(kNewKey.data(), kNewKey.size());
  std::size_t removes = 0;
  f.kc->set_hook([&](KeychainOp op, const std::string&, const std::string& account) -> std::optional<KeychainStatus> {
    // Only the first removal of the holding item fails, so the replacement has already put the new
    // key in place by then.
    if (op == KeychainOp::remove && account == std::string(HOLDING_ACCOUNT) && ++removes == 1) return kStatusIoFailure;
    return std::nullopt;
  });
  log::Capture capture;
  ASSERT_TRUE(replace_key_trusting_orchestrator(f.kc.get(), kExe, new_key));
  // Comparing the whole list also proves that nothing else was logged under this target.
  EXPECT_EQ(capture.messages("desktop::keychain_trust"),
            std::vector<std::string>{"Could not drop the holding item after restoring the key: OSStatus -36"});
  f.kc->set_hook({});
  EXPECT_EQ(f.trust().kind, K::recreated);  // holding dropped, no marker yet
  EXPECT_FALSE(f.kc->item(SERVICE, HOLDING_ACCOUNT));
  EXPECT_EQ(text_of(*f.kc, KEY_ACCOUNT), kNewKey);
}

}  // namespace
}  // namespace corvanta::keys
