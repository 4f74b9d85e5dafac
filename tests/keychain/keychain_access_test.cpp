// The keychain layer and its access functions, on the memory keychain and on a real gnome-keyring.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <vector>

#include <gio/gio.h>
#include <sys/wait.h>

#include "base/process_env.hpp"
#include "keychain_layers.hpp"
#include "keys/keychain_access.hpp"

namespace corvanta::keys {
namespace {

using testing::KeychainLayerTest;
using testing::kTestAccount;
using testing::KeychainOp;
using testing::LayerKind;
using testing::MemoryKeychain;

// Views the text's characters as bytes without copying, so the text must outlive the span; the
// literals passed in these tests do. The length comes from the view and leaves out the terminating
// NUL: "k1" gives two bytes.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

const std::filesystem::path kOrchestrator = "/opt/corvanta/orchestrator/bin/orchestrator";

// Passes SERVICE twice, first as the item's service and last as the text that ends up as both its
// label and its access description. The trusted list holds only the other programs: the running
// program is put in front of it by the called function, as the access list test checks.
Result<void, KeychainStatus> create(Keychain* chain, std::string_view account, std::span<const std::uint8_t> data,
                                    std::vector<std::filesystem::path> trusted = {kOrchestrator}) {
  return create_generic_password_with_access(chain, SERVICE, account, data, trusted, SERVICE);
}

// The empty subclass gives these tests their own suite name, while the base fixture picks the
// layer. Each TEST_P body therefore runs once per layer and must not depend on which one it got.
class KeychainAccess : public KeychainLayerTest {};

// Absence has two forms. The raw keychain call answers it as the error -25300, while find_item
// turns it into a success that holds an empty optional, so its callers can tell "no such item"
// from "could not look".
TEST_P(KeychainAccess, AbsentItemIsAbsentNotAFailure) {
  auto raw = keychain().find_generic_password(SERVICE, kTestAccount);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), -25300);

  auto found = find_item(chain(), SERVICE, kTestAccount);
  ASSERT_TRUE(found) << status_reason(found.error());
  EXPECT_FALSE(found->has_value());

  // Deleting an absent item succeeds and counts as no write. The zero below holds on the live
  // layer too, because the fixture's own clean-up goes to the live keychain past the counter.
  EXPECT_TRUE(delete_generic_password(chain(), SERVICE, kTestAccount));
  EXPECT_EQ(writes(), 0u);
}

TEST_P(KeychainAccess, ItemKeepsItsExactBytes) {
  std::vector<std::uint8_t> large(4096);
  // The factor 7 is odd, so 256 consecutive indexes give each byte value exactly once, and 4096
  // bytes repeat that run 16 times. Index 0 gives 3, index 36 gives 255, and index 37 gives 262,
  // which the cast wraps to 6.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"text", {'k', 'e', 'y'}},
      {"not UTF-8, with NUL bytes", {0x00, 0xff, 0xc3, 0x28, 0x00, 0x7f, 0xfe}},
      {"4 KiB of every byte value", large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one account and create refuses an existing item, so each round must end with
    // the delete below or the next one would fail as a duplicate.
    ASSERT_TRUE(create(chain(), kTestAccount, c.data));
    auto found = find_item(chain(), SERVICE, kTestAccount);
    // Checks the call's result and then the optional inside it. For the empty case this matters:
    // an item of zero bytes must still be found as present, not reported as absent.
    ASSERT_TRUE(found && *found);
    EXPECT_TRUE((*found)->data.equals(c.data));
    ASSERT_TRUE(delete_generic_password(chain(), SERVICE, kTestAccount));
    auto gone = find_item(chain(), SERVICE, kTestAccount);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->has_value());
  }
}

// The blanks in the helper's path show that a path stays a single entry. The order is part of the
// check: running program first, then the given paths as they were passed.
TEST_P(KeychainAccess, CreatedItemCarriesLabelAndAccessListInOrder) {
  const std::filesystem::path helper = "/usr/lib/corvanta/helper with blanks";
  ASSERT_TRUE(create(chain(), KEY_ACCOUNT, bytes_of("k1"), {kOrchestrator, helper}));

  auto item = snapshot(KEY_ACCOUNT);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->attributes.service, "Corvanta");
  EXPECT_EQ(item->attributes.account, "ENCRYPTION::KEY");
  EXPECT_EQ(item->attributes.label, "Corvanta");
  ASSERT_TRUE(item->attributes.access);
  EXPECT_EQ(item->attributes.access->description, "Corvanta");
  std::vector<TrustedApplication> expected{{running_program()}, {kOrchestrator.native()}, {helper.native()}};
  EXPECT_EQ(item->attributes.access->trusted, expected);
  // An empty path on both sides would satisfy the comparison above, so the running program's path
  // is checked separately.
  EXPECT_FALSE(running_program().empty());
}

TEST_P(KeychainAccess, CreateNeverReplacesAnItem) {
  ASSERT_TRUE(create(chain(), KEY_ACCOUNT, bytes_of("first")));
  auto second = create(chain(), KEY_ACCOUNT, bytes_of("second"));
  ASSERT_FALSE(second);
  // The named constant and the literal number are both compared, which pins the constant's value
  // as well as the answer.
  EXPECT_EQ(second.error(), kStatusDuplicateItem);
  EXPECT_EQ(second.error(), -25299);

  auto item = snapshot(KEY_ACCOUNT);
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->data.equals(bytes_of("first")));
  // Only the first create counts; the refused one leaves both the data and the counter as they
  // were.
  EXPECT_EQ(writes(), 1u);
}

TEST_P(KeychainAccess, BadTrustedPathFailsWithBadParameterAndCreatesNothing) {
  using namespace std::string_literals;
  // The s suffix keeps the character after the embedded NUL. Without it the string would end at
  // "/opt/orch", an ordinary path, and the case would no longer test a NUL.
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"NUL character", "/opt/orch\0estrator"s},
      {"not UTF-8", "/opt/\xff\xfe/orchestrator"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = create(chain(), KEY_ACCOUNT, bytes_of("k"), {std::filesystem::path(c.path)});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), -50);
    auto found = find_item(chain(), SERVICE, KEY_ACCOUNT);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_value());
  }
  // Zero writes over all three cases means that the path is rejected before an item is added, not
  // that an item was added and then removed again.
  EXPECT_EQ(writes(), 0u);
}

TEST_P(KeychainAccess, SetPasswordReplacesDataAndKeepsTheAccessObject) {
  ASSERT_TRUE(create(chain(), KEY_ACCOUNT, bytes_of("old")));
  auto before = snapshot(KEY_ACCOUNT);
  ASSERT_TRUE(before);

  ASSERT_TRUE(set_generic_password(chain(), SERVICE, KEY_ACCOUNT, bytes_of("new")));
  auto after = snapshot(KEY_ACCOUNT);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->data.equals(bytes_of("new")));
  // The attributes include the access list, so this fails if the replacement is done by deleting
  // the item and adding it again without an access object.
  EXPECT_EQ(after->attributes, before->attributes);

  // An absent item is added, without an access object.
  ASSERT_TRUE(set_generic_password(chain(), SERVICE, kTestAccount, bytes_of("plain")));
  auto plain = snapshot(kTestAccount);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->data.equals(bytes_of("plain")));
  EXPECT_EQ(plain->attributes.label, "Corvanta");
  EXPECT_FALSE(plain->attributes.access);
}

// Both items have the same service, so the account alone must decide which one is deleted.
TEST_P(KeychainAccess, DeleteRemovesOnlyThatItem) {
  ASSERT_TRUE(create(chain(), KEY_ACCOUNT, bytes_of("main")));
  ASSERT_TRUE(create(chain(), HOLDING_ACCOUNT, bytes_of("holding")));
  ASSERT_TRUE(delete_generic_password(chain(), SERVICE, KEY_ACCOUNT));
  EXPECT_FALSE(snapshot(KEY_ACCOUNT));
  auto holding = snapshot(HOLDING_ACCOUNT);
  ASSERT_TRUE(holding);
  EXPECT_TRUE(holding->data.equals(bytes_of("holding")));
}

TEST_P(KeychainAccess, LockedKeychainAnswersInteractionNotAllowed) {
  ASSERT_TRUE(create(chain(), KEY_ACCOUNT, bytes_of("kept")));
  EXPECT_FALSE(keychain_is_locked(chain()));
  // Taken after the create and before the lock, so the comparison at the end covers just the three
  // refused changes.
  const std::size_t before = writes();

  lock();
  EXPECT_TRUE(keychain_is_locked(chain()));
  // A locked keychain must answer with an error and not with an empty optional: a caller that took
  // the item for absent might go on to create a new one.
  auto found = find_item(chain(), SERVICE, KEY_ACCOUNT);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), -25308);
  // Uses an account that has no item yet, so the refusal can come only from the lock and not from
  // a duplicate.
  auto created = create(chain(), HOLDING_ACCOUNT, bytes_of("k"));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), -25308);
  auto set = set_generic_password(chain(), SERVICE, KEY_ACCOUNT, bytes_of("changed"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), -25308);
  auto deleted = delete_generic_password(chain(), SERVICE, KEY_ACCOUNT);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), -25308);
  EXPECT_EQ(writes(), before);
}

INSTANTIATE_TEST_SUITE_P(Layers, KeychainAccess, ::testing::Values(LayerKind::memory, LayerKind::secret_service),
                         testing::layer_name);

// The key modules name only the keychain interface: until the entry installs a keychain, every
// operation on the default one fails as having none, and nothing falls back to a live service.
TEST(DefaultKeychain, NoneInstalledFailsEveryOperationAsNoDefaultKeychain) {
  // The default keychain is shared by the whole process. The previous one is kept here and put
  // back on the last line, and the checks between are EXPECTs so that a failed one does not skip
  // that step.
  auto previous = set_default_keychain(nullptr);
  EXPECT_EQ(default_keychain(), nullptr);
  EXPECT_EQ(find_item(nullptr, SERVICE, kTestAccount).error(), kStatusNoDefaultKeychain);
  EXPECT_EQ(set_generic_password(nullptr, SERVICE, kTestAccount, bytes_of("x")).error(), kStatusNoDefaultKeychain);
  EXPECT_EQ(delete_generic_password(nullptr, SERVICE, kTestAccount).error(), kStatusNoDefaultKeychain);
  EXPECT_EQ(create(nullptr, kTestAccount, bytes_of("x")).error(), kStatusNoDefaultKeychain);
  EXPECT_EQ(keychain_status(nullptr).error(), kStatusNoDefaultKeychain);
  // False here does not mean usable, only that no lock was found; keychain_status is what reports
  // that there is no keychain.
  EXPECT_FALSE(keychain_is_locked(nullptr));

  auto memory = std::make_shared<MemoryKeychain>();
  set_default_keychain(memory);
  // A null chain stands for the default one and is looked up at the time of the call, so the same
  // arguments that failed above now reach the memory keychain.
  EXPECT_TRUE(set_generic_password(nullptr, SERVICE, kTestAccount, bytes_of("x")));
  EXPECT_TRUE(memory->item(SERVICE, kTestAccount));
  set_default_keychain(std::move(previous));
}

TEST(StatusReason, IsOSStatusAndTheSignedNumber) {
  EXPECT_EQ(status_reason(-25308), "OSStatus -25308");
  EXPECT_EQ(status_reason(-50), "OSStatus -50");
  EXPECT_EQ(status_reason(7), "OSStatus 7");
}

// Failures that only the memory keychain can stage.
TEST(MemoryKeychainFaults, FailingTrustedApplicationReferenceIsReturned) {
  MemoryKeychain chain;
  // One create asks for a reference per access list entry, the running program's first. The last
  // argument selects which of these requests fails, and the two different statuses show that each
  // failure is passed on unchanged.
  chain.fail_call(KeychainOp::trusted_application, -25293, 1);  // the running program's reference
  auto first = create(&chain, KEY_ACCOUNT, bytes_of("k"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), -25293);

  chain.fail_call(KeychainOp::trusted_application, -26275, 2);  // the orchestrator's reference
  auto second = create(&chain, KEY_ACCOUNT, bytes_of("k"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), -26275);
  // References are obtained before the item is added, so a failure at either one leaves no item
  // and no write behind.
  EXPECT_EQ(chain.item_count(), 0u);
  EXPECT_EQ(chain.writes(), 0u);
}

TEST(MemoryKeychainFaults, InjectedStatusesReachTheCaller) {
  MemoryKeychain chain;
  // The item exists beforehand, so a failed find cannot be confused with absence, and the last
  // check can show that a failed delete left it in place.
  chain.put(SERVICE, KEY_ACCOUNT, "k");
  chain.fail_call(KeychainOp::find, -25308);
  auto found = find_item(&chain, SERVICE, KEY_ACCOUNT);
  ASSERT_FALSE(found);
  EXPECT_EQ(status_reason(found.error()), "OSStatus -25308");
  EXPECT_TRUE(find_item(&chain, SERVICE, KEY_ACCOUNT));  // once only

  chain.fail_call(KeychainOp::remove, -61);
  auto deleted = delete_generic_password(&chain, SERVICE, KEY_ACCOUNT);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), -61);
  EXPECT_TRUE(chain.item(SERVICE, KEY_ACCOUNT));
}

// A service that nobody provides on the bus is a status, answered at once. The child process
// looks for the service under a name nobody owns (libsecret reads the name once per process).
TEST(SecretServiceKeychainDeathTest, AbsentServiceIsNotAvailable) {
  if (!testing::keyring_expected()) GTEST_SKIP() << "needs the private session bus of tests/keychain/launcher";
  // The threadsafe style runs the test binary again for the child instead of only forking. The
  // child thus starts without a service name already read by libsecret and without threads left by
  // earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations that fail in the child would not reach the parent, so the verdict travels as the
  // exit code and the details go to stderr.
  EXPECT_EXIT(
      {
        process_env::set("SECRET_SERVICE_BUS_NAME", "org.corvanta.test.NobodyHere");
        platform::SecretServiceKeychain chain;
        auto found = chain.find_generic_password(SERVICE, KEY_ACCOUNT);
        auto created = create(&chain, KEY_ACCOUNT, bytes_of("k"));
        auto status = chain.status();
        bool ok = !found && found.error() == kStatusNotAvailable && !created &&
                  created.error() == kStatusNotAvailable && !status && !keychain_is_locked(&chain);
        if (!ok)
          fmt::print(stderr, "find {} create {} status {}\n", found ? 0 : found.error(),
                     created ? 0 : created.error(), status ? 0 : status.error());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A service that owns the name but never answers (here: a stopped process) is a status once the
// operation's time limit has passed, well before the bus's own 25-second time-out.
TEST(SecretServiceKeychainDeathTest, SilentServiceAnswersWithinTheTimeLimit) {
  if (!testing::keyring_expected()) GTEST_SKIP() << "needs the private session bus of tests/keychain/launcher";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 for the right answer, 1 for a wrong or late one and 2 when the silent
  // owner could not be set up. The owner's own codes 3 and 4 also end up as 2, because it then
  // exited instead of stopping.
  EXPECT_EXIT(
      {
        constexpr const char* kSilentName = "org.corvanta.test.Silent";
        pid_t owner = fork();
        if (owner == 0) {
          GError* error = nullptr;
          GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
          if (!bus) _exit(3);
          GVariant* reply = g_dbus_connection_call_sync(
              bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
              g_variant_new("(su)", kSilentName, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
              &error);
          if (!reply) _exit(4);
          // A stopped process keeps its bus connection, so the bus still sees an owner for the
          // name while nothing answers. The parent's waitpid with WUNTRACED returns at this stop,
          // which guarantees that the name request is over before the search starts. SIGKILL later
          // ends the process even while it is stopped.
          raise(SIGSTOP);
          _exit(0);
        }
        int wait_status = 0;
        if (owner < 0 || waitpid(owner, &wait_status, WUNTRACED) != owner || !WIFSTOPPED(wait_status)) std::_Exit(2);

        process_env::set("SECRET_SERVICE_BUS_NAME", kSilentName);
        platform::SecretServiceKeychain chain({.time_limit = std::chrono::milliseconds(300)});
        auto started = std::chrono::steady_clock::now();
        auto found = chain.find_generic_password(SERVICE, KEY_ACCOUNT);
        auto elapsed = std::chrono::steady_clock::now() - started;
        kill(owner, SIGKILL);
        waitpid(owner, &wait_status, 0);

        bool ok = !found && found.error() == kStatusNotAvailable && elapsed < std::chrono::seconds(5);
        if (!ok)
          fmt::print(stderr, "find {} after {} ms\n", found ? 0 : found.error(),
                     std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvanta::keys
