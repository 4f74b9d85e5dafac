/*
 * Gives each parameterised test its keychain layer and takes it away again. SetUp builds the
 * layer, in memory or live behind a write counter, and installs it through scope_; the helpers
 * then work on keychain_, and only lock() and writes() need to know which layer runs. TearDown
 * removes the default first, then unlocks and clears the live keyring, whose items outlast a test.
 * The unlocking speaks D-Bus directly, and its last call needs the collection and the session
 * obtained by the two before it.
 */
#include "keychain_layers.hpp"

#include <gio/gio.h>

#include "base/process_env.hpp"
#include "keys/keychain_access.hpp"

namespace corvanta::testing {

// The result becomes part of a test name, where GoogleTest allows no blanks; PrintTo supplies the
// readable form.
std::string layer_name(const ::testing::TestParamInfo<LayerKind>& info) {
  return info.param == LayerKind::memory ? "Memory" : "SecretService";
}

void PrintTo(LayerKind kind, std::ostream* out) {
  *out << (kind == LayerKind::memory ? "memory keychain" : "Secret Service keychain");
}

bool keyring_expected() { return process_env::get("CORVANTA_TEST_KEYRING").value_or("") == "1"; }

void KeychainLayerTest::SetUp() {
  if (GetParam() == LayerKind::memory) {
    memory_ = std::make_shared<MemoryKeychain>();
    keychain_ = memory_;
  } else {
    // The skip returns from SetUp at once, leaving keychain_ and scope_ null. A derived SetUp must
    // therefore check IsSkipped() before it uses the chain.
    if (!keyring_expected()) GTEST_SKIP() << "no private keyring (run the tests through tests/keychain/launcher)";
    live_ = std::make_shared<platform::SecretServiceKeychain>();
    ASSERT_TRUE(live_->connect()) << "the launcher's keyring cannot be reached";
    counting_ = std::make_shared<CountingKeychain>(live_);
    keychain_ = counting_;
    remove_test_items();
  }
  scope_ = std::make_unique<ScopedKeychain>(keychain_);
}

void KeychainLayerTest::TearDown() {
  scope_.reset();
  if (live_) {
    // Unlocking has to come first, since a locked keychain refuses deletions and the items would
    // stay for the next test.
    if (locked_) {
      if (auto failed = unlock_test_keyring()) ADD_FAILURE() << "could not unlock the test keyring: " << *failed;
    }
    remove_test_items();
  }
}

void KeychainLayerTest::remove_test_items() {
  // Absent accounts are no problem, as deleting them succeeds. The calls go to live_ and not to
  // counting_, so writes() does not include them.
  for (auto account : {keys::KEY_ACCOUNT, keys::HOLDING_ACCOUNT, kTestAccount, keys::PROXY_PASSWORD_ACCOUNT}) {
    auto deleted = keys::delete_generic_password(live_.get(), keys::SERVICE, account);
    ASSERT_TRUE(deleted) << "could not clear " << account << ": " << keys::status_reason(deleted.error());
  }
}

std::size_t KeychainLayerTest::writes() const { return memory_ ? memory_->writes() : counting_->writes(); }

std::string KeychainLayerTest::running_program() {
  auto self = keychain_->trusted_application(std::nullopt);
  EXPECT_TRUE(self);
  return self ? self->path : std::string();
}

void KeychainLayerTest::lock() {
  if (memory_) {
    memory_->set_locked(true);
  } else {
    auto locked = live_->lock_default_collection();
    ASSERT_TRUE(locked) << keys::status_reason(locked.error());
  }
  // Reached only when the lock succeeded: a failed ASSERT above returns first, and TearDown then
  // does not try to unlock.
  locked_ = true;
}

void KeychainLayerTest::seed(std::string_view account, std::span<const std::uint8_t> data) {
  auto added = keychain_->add_generic_password(keys::NewItem{keys::SERVICE, account, keys::SERVICE, data, nullptr});
  ASSERT_TRUE(added) << keys::status_reason(added.error());
}

void KeychainLayerTest::seed(std::string_view account, std::string_view text) {
  seed(account, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// An absent item gives nullopt quietly, while a failed lookup also gives nullopt but fails the
// test.
std::optional<KeychainLayerTest::Snapshot> KeychainLayerTest::snapshot(std::string_view account) {
  auto found = keys::find_item(keychain_.get(), keys::SERVICE, account);
  EXPECT_TRUE(found) << keys::status_reason(found.error());
  if (!found || !*found) return std::nullopt;
  auto attributes = keychain_->attributes((*found)->ref);
  EXPECT_TRUE(attributes) << keys::status_reason(attributes.error());
  if (!attributes) return std::nullopt;
  return Snapshot{std::move((*found)->data), std::move(*attributes)};
}

std::optional<std::string> unlock_test_keyring() {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return std::string(error->message);
  // All calls share one error variable, which GLib requires to be null on entry, so each failure
  // must return before the next call.
  auto call = [&](const char* interface, const char* method, GVariant* args, const char* reply_type) -> GVariant* {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method,
                                       args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                       &error);
  };
  g_autoptr(GVariant) alias = call("org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  if (!alias) return std::string(error->message);
  const char* collection = nullptr;
  // The & borrows the path from alias instead of copying it, so alias must live until the unlock
  // call.
  g_variant_get(alias, "(&o)", &collection);
  // A plain session lives as long as this connection, which outlives the call below.
  g_autoptr(GVariant) session = call("org.freedesktop.Secret.Service", "OpenSession",
                                     g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
  if (!session) return std::string(error->message);
  g_autoptr(GVariant) ignored = nullptr;
  const char* session_path = nullptr;
  g_variant_get(session, "(v&o)", &ignored, &session_path);
  static const guchar password[] = {'p', 'w'};
  // The empty byte array is the parameters field, which a plain session leaves unused; the
  // password is sent as its two bytes without a NUL.
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session_path, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password, 1), "text/plain");
  g_autoptr(GVariant) unlocked = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                      "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection, secret),
                                      "()");
  if (!unlocked) return std::string(error->message);
  return std::nullopt;
}

}  // namespace corvanta::testing
