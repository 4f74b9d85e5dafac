// The default credential store: entries over the keychain's items, on both layers; the store's
// installation, its absence and its failure to start.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/process_env.hpp"
#include "keychain_layers.hpp"
#include "keys/keychain_access.hpp"
#include "keys/keyring_store.hpp"

namespace corvanta::keys::keyring_store {
namespace {

using testing::KeychainLayerTest;
using testing::kTestAccount;
using testing::LayerKind;

// Views the characters as bytes without a copy, so the text must outlive the span. The string
// literals passed here live as long as the program.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Unwraps a new entry under SERVICE. A default store must be in place, because without one
// Entry::make fails with NoDefaultStore.
Entry entry(std::string_view account) {
  auto made = Entry::make(SERVICE, account);
  EXPECT_TRUE(made) << (made ? "" : made.error().detail);
  return std::move(*made);
}

// Adds only a suite name to the layer fixture, so that the instantiation below can run these tests
// once per layer kind.
class CredentialStoreEntries : public KeychainLayerTest {};

TEST_P(CredentialStoreEntries, PasswordRoundTripAndDelete) {
  auto proxy = entry(PROXY_PASSWORD_ACCOUNT);
  auto absent = proxy.get_password();
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().name(), "NoEntry");

  ASSERT_TRUE(proxy.set_password("s3cret pässword"));
  auto read = proxy.get_password();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->view(), "s3cret pässword");

  ASSERT_TRUE(proxy.set_password(""));  // an empty password is a value, not an absence
  read = proxy.get_password();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->view(), "");

  // Both roads see the same item.
  auto item = snapshot(PROXY_PASSWORD_ACCOUNT);
  // An item first created by set_password gets the label but no access list, unlike one made with
  // create_generic_password_with_access.
  ASSERT_TRUE(item);
  EXPECT_EQ(item->attributes.label, "Corvanta");
  EXPECT_FALSE(item->attributes.access);

  ASSERT_TRUE(proxy.delete_credential());
  auto gone = proxy.get_password();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ErrorKind::NoEntry);
  // A second delete is an error, not a silent success: it finds nothing and answers NoEntry.
  auto again = proxy.delete_credential();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::NoEntry);
}

TEST_P(CredentialStoreEntries, DataThatIsNotUtf8IsBadEncodingAsAPassword) {
  // 0xff and 0xfe occur nowhere in valid UTF-8, and the zero byte before the end would cut the
  // data short if it were handled as a C string.
  const std::uint8_t raw[] = {0x7b, 0xff, 0xfe, 0x00, 0x7d};
  seed(kTestAccount, raw);
  auto e = entry(kTestAccount);
  auto password = e.get_password();
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error().name(), "BadEncoding");
  // get_secret does no decoding, so bytes that cannot be a password can still be read in full.
  auto secret = e.get_secret();
  ASSERT_TRUE(secret);
  EXPECT_TRUE(secret->equals(raw));
}

TEST_P(CredentialStoreEntries, SettingAnItemCreatedWithAccessKeepsItsAccess) {
  const std::filesystem::path orchestrator = "/opt/corvanta/orchestrator";
  ASSERT_TRUE(create_generic_password_with_access(chain(), SERVICE, KEY_ACCOUNT, bytes_of("old"),
                                                  std::span(&orchestrator, 1), SERVICE));
  auto before = snapshot(KEY_ACCOUNT);
  // Two snapshots without an access list would also compare equal at the end, so the list has to
  // be there first.
  ASSERT_TRUE(before && before->attributes.access);

  ASSERT_TRUE(entry(KEY_ACCOUNT).set_password("new"));
  auto after = snapshot(KEY_ACCOUNT);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->data.equals(bytes_of("new")));
  // Compares the attributes as a whole, so a changed label fails here just as a lost access list
  // does.
  EXPECT_EQ(after->attributes, before->attributes);
}

TEST_P(CredentialStoreEntries, LockedKeychainIsNoStorageAccess) {
  // Stored before the lock, so the errors below cannot come from a missing item.
  ASSERT_TRUE(entry(kTestAccount).set_password("kept"));
  lock();
  // Building an entry succeeds on a locked keychain; the refusal comes only with the read or the
  // write.
  auto e = entry(kTestAccount);
  auto read = e.get_password();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().name(), "NoStorageAccess");
  auto set = e.set_password("changed");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().name(), "NoStorageAccess");
}

INSTANTIATE_TEST_SUITE_P(Layers, CredentialStoreEntries,
                         ::testing::Values(LayerKind::memory, LayerKind::secret_service), testing::layer_name);

// Several statuses share a kind: -25308, -25291 and -25307 all become NoStorageAccess. The name
// alone cannot tell them apart, so the detail has to keep the text of the status itself.
TEST(CredentialStore, KeychainStatusesMapToKinds) {
  const struct {
    KeychainStatus status;
    const char* kind;
  } cases[] = {
      {-25300, "NoEntry"},         {-25308, "NoStorageAccess"}, {-25291, "NoStorageAccess"},
      {-25307, "NoStorageAccess"}, {-50, "Invalid"},            {-25299, "PlatformFailure"},
      {-36, "PlatformFailure"},    {-61, "PlatformFailure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto error = error_for_status(c.status);
    EXPECT_EQ(error.name(), c.kind);
    EXPECT_EQ(error.detail, status_reason(c.status));
  }
}

TEST(CredentialStore, WithoutAStoreEveryEntryIsNoDefaultStore) {
  testing::ScopedCredentialStore none(nullptr);
  auto made = Entry::make(SERVICE, KEY_ACCOUNT);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().name(), "NoDefaultStore");
}

TEST(CredentialStore, DroppingTheStoreLeavesNone) {
  auto keychain = std::make_shared<testing::MemoryKeychain>();
  testing::ScopedKeychain scope(keychain);
  // This entry works, which shows that the scope supplies a default store; the NoDefaultStore
  // further down is therefore the result of the drop.
  auto before = Entry::make(SERVICE, kTestAccount);
  ASSERT_TRUE(before);
  ASSERT_TRUE(before->set_password("x"));

  drop_default_store();
  EXPECT_EQ(default_store(), nullptr);
  auto after = Entry::make(SERVICE, kTestAccount);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().name(), "NoDefaultStore");
}

TEST(CredentialStore, EntryNeedsAServiceAndAnAccount) {
  auto keychain = std::make_shared<testing::MemoryKeychain>();
  testing::ScopedKeychain scope(keychain);
  // One pair lacks the service and the other the account. A store is installed, so Invalid can
  // only be about the empty name.
  for (auto [service, account] : {std::pair<std::string_view, std::string_view>{"", "A"}, {"Corvanta", ""}}) {
    auto made = Entry::make(service, account);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().name(), "Invalid");
  }
}

TEST(CredentialStore, InitInstallsTheLiveStore) {
  if (!testing::keyring_expected()) GTEST_SKIP() << "needs the private keyring of tests/keychain/launcher";
  // Starts with no store, so the one found after init must be the one that init installed.
  testing::ScopedCredentialStore restore(nullptr);
  auto live = platform::live_keychain();
  init(live, live->connect());
  EXPECT_FALSE(init_failure());
  ASSERT_NE(default_store(), nullptr);

  auto e = Entry::make(SERVICE, kTestAccount);
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->set_password("through the live store"));
  // Reads the item straight from the keychain, past the entry, to show that the entry's write
  // reached it.
  auto found = find_item(platform::live_keychain().get(), SERVICE, kTestAccount);
  // The outer check says that the lookup worked, the inner one that it found an item.
  ASSERT_TRUE(found && *found);
  EXPECT_TRUE((*found)->data.equals(bytes_of("through the live store")));
  // Removes the item from the real keyring, where it would outlast this test.
  ASSERT_TRUE(e->delete_credential());
}

// The program calls init before its logger exists: the failure is kept, logged at once (where
// nobody hears it yet) and logged again, once, when asked. The child process has no session bus.
TEST(CredentialStoreDeathTest, InitFailureIsKeptAndLoggedOnceLater) {
  // The threadsafe style runs the test binary again for the child instead of continuing from a
  // bare fork, so threads of the parent cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports only through its exit code, so its checks are folded into one flag and the
  // details go to stderr. Two failure lines are expected: one from init, one from the first
  // log_init_failure, and none from the second call.
  EXPECT_EXIT(
      {
        process_env::set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-test-bus");
        log::Capture capture;
        auto live = platform::live_keychain();
        init(live, live->connect());
        auto failure = init_failure();
        auto made = Entry::make(SERVICE, KEY_ACCOUNT);
        log_init_failure();
        log_init_failure();
        auto lines = capture.records();
        std::size_t failure_lines = 0;
        for (const auto& r : lines)
          if (r.level == log::Level::error && r.target == "desktop::keyring_store" &&
              r.message.starts_with("Failed to initialize platform credential store: ") && failure &&
              r.message.ends_with(*failure))
            ++failure_lines;
        bool ok = failure && !failure->empty() && default_store() == nullptr && !made &&
                  made.error().name() == "NoDefaultStore" && failure_lines == 2;
        if (!ok) fmt::print(stderr, "failure '{}' lines {}\n", failure.value_or("<none>"), failure_lines);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvanta::keys::keyring_store
