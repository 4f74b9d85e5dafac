/*
 * Runs the key preparation of a launch, and the commands that read, ensure and reset the key, on a
 * memory keychain; the first two launches are repeated on a real keyring. With an executable,
 * preparation takes a trust step and then a create step and records an event for each. Without
 * one, only the create step runs and the new item gets no access list. Three pieces of state work
 * together: the key item, the marker file and the remembered launch paths, from which the ensure
 * command picks its road.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/process_env.hpp"
#include "keys/key_events.hpp"
#include "keys/key_startup.hpp"
#include "keys/keychain_access.hpp"
#include "keys/secret_storage.hpp"
#include "keys/trust_marker.hpp"
#include "platform/secret_service_keychain.hpp"
#include "support/memory_keychain.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::keys {
namespace {

namespace fs = std::filesystem;
using testing::MemoryKeychain;
using testing::TempDir;
using testing::write_text;

const fs::path kExe = "/opt/corvanta/orchestrator/corvanta_orchestrator";

std::vector<KeyEvent> ev(std::initializer_list<std::tuple<const char*, const char*, const char*>> list) {
  std::vector<KeyEvent> out;
  // A null reason has to become nullopt here, because a std::string must not be built from a null
  // pointer.
  for (auto [a, o, r] : list) out.push_back({a, o, r ? std::optional<std::string>(r) : std::nullopt});
  return out;
}

// A client with folders below a temporary root, its key events registered, and a keychain.
class KeyPreparation : public ::testing::Test {
 protected:
  // Uses a memory keychain unless a derived fixture passes its own. The events member is declared
  // last, but it is already initialized when the body registers it.
  explicit KeyPreparation(std::shared_ptr<Keychain> kc = nullptr)
      : keychain(kc ? std::move(kc) : std::make_shared<MemoryKeychain>()),
        scope(keychain),
        app(root.path(), system_clock()) {
    app.manage(events);
    // Launch paths outlive a test, so an executable remembered by an earlier one would change the
    // road taken here.
    reset_launch_paths();
    // The commands take no app argument, so the marker folder has to be made known to them before
    // they run.
    remember_marker_dir(app);
  }

  // Valid only with the default keychain. On the live fixture the object has another type and the
  // cast would be undefined.
  MemoryKeychain& memory() { return static_cast<MemoryKeychain&>(*keychain); }
  // Taking the events empties the list, so each call returns only those of its own launch.
  std::vector<KeyEvent> prepare(const std::optional<fs::path>& exe = kExe) {
    prepare_encryption_key(app, exe);
    return events->take();
  }
  fs::path marker() const { return app.paths().data / trust_marker_file; }
  // Returns nullopt when there is no key item. The lookup itself must succeed, so this is not for
  // a locked keychain.
  std::optional<std::string> key_text() {
    auto found = find_item(keychain.get(), SERVICE, KEY_ACCOUNT).value();
    if (!found) return std::nullopt;
    auto b = found->data.bytes();
    return std::string(b.begin(), b.end());
  }

  // The order of the members matters: scope is built from keychain, and app from the path of root.
  std::shared_ptr<Keychain> keychain;
  testing::ScopedKeychain scope;
  TempDir root;
  testing::RecordingAppHandle app;
  std::shared_ptr<KeyEvents> events = std::make_shared<KeyEvents>();
};

TEST_F(KeyPreparation, FirstAndSecondLaunch) {
  log::Capture capture;
  EXPECT_EQ(prepare(), ev({{"trust_orchestrator", "no_key", nullptr}, {"create_key", "created", nullptr}}));
  auto item = memory().item(SERVICE, KEY_ACCOUNT);
  ASSERT_TRUE(item && item->access);
  EXPECT_EQ(item->access->trusted.back().path, kExe.string());
  EXPECT_EQ(key_text()->size(), kKeyTextLength);
  EXPECT_TRUE(fs::exists(marker()));
  // The signal carries no data; the events themselves are fetched from the list.
  EXPECT_EQ(app.payloads(key_events_recorded_event), std::vector<nlohmann::json>{nullptr});
  EXPECT_EQ(capture.messages("desktop::key_startup"),
            (std::vector<std::string>{"Encryption key at startup: trust_orchestrator no_key",
                                      "Encryption key at startup: create_key created"}));
  EXPECT_EQ(launch_paths().executable, kExe);

  // Taken after the first launch, so the second is shown to write nothing to the keychain,
  // although it still records two events and sends its signal.
  auto writes = memory().writes();
  auto key = key_text();
  EXPECT_EQ(prepare(), ev({{"trust_orchestrator", "already_trusted", nullptr},
                           {"create_key", "already_present", nullptr}}));
  EXPECT_EQ(memory().writes(), writes);
  EXPECT_EQ(key_text(), key);
  EXPECT_EQ(app.payloads(key_events_recorded_event).size(), 2u);
}

TEST_F(KeyPreparation, AKeyWithoutTheMarkerIsRecreated) {
  // Put in without an access list and without a marker, so the trust step has to recreate the
  // item. The text is shorter than a real key and must survive as it is.
  memory().put(SERVICE, KEY_ACCOUNT, std::string_view(R"({"k":"existing"})"));
  EXPECT_EQ(prepare(), ev({{"trust_orchestrator", "recreated", nullptr}, {"create_key", "already_present", nullptr}}));
  EXPECT_EQ(key_text(), R"({"k":"existing"})");
  EXPECT_TRUE(memory().item(SERVICE, KEY_ACCOUNT)->access);
}

TEST_F(KeyPreparation, AStoredSecretRefusesANewKey) {
  // A secret is stored but no key exists. The trust step finds nothing to do, the create step
  // refuses, and no marker is left that would claim trust for a missing key.
  write_text(app.paths().local_data / "smart-standalone", R"({"encrypted":[],"iv":[]})");
  EXPECT_EQ(prepare(), ev({{"trust_orchestrator", "no_key", nullptr}, {"create_key", "failed", "SecretsStored"}}));
  EXPECT_FALSE(key_text());
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(KeyPreparation, ALockedKeychainFailsEveryStepOfItsRoad) {
  memory().set_locked(true);
  EXPECT_EQ(prepare(), ev({{"trust_orchestrator", "failed", "KeychainLocked"},
                           {"create_key", "failed", "KeychainLocked"}}));
  // Without an executable there is no trust step, so the one event is that of the create step.
  EXPECT_EQ(prepare(std::nullopt), ev({{"create_key", "failed", "KeychainLocked"}}));
  EXPECT_EQ(memory().writes(), 0u);
  EXPECT_EQ(app.payloads(key_events_recorded_event).size(), 2u);
}

TEST_F(KeyPreparation, ThePlainRoadForgetsTheTrustBeforeItCreatesAKey) {
  // The marker claims trust, but the plain road creates an item without an access list. Left in
  // place, it would make a false claim about the new item, so it has to go.
  ASSERT_TRUE(write_marker(app.paths().data, kExe));
  EXPECT_EQ(prepare(std::nullopt), ev({{"create_key", "created", nullptr}}));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(memory().item(SERVICE, KEY_ACCOUNT)->access);
  EXPECT_FALSE(launch_paths().executable);
  // The next launch on the trusting road gives the item its access list.
  EXPECT_EQ(prepare(), ev({{"trust_orchestrator", "recreated", nullptr}, {"create_key", "already_present", nullptr}}));
}

TEST_F(KeyPreparation, UnreadableSecretsFolderNamesItsKind) {
  // Only the create step looks into this folder. The trust step uses the keychain and the marker
  // in the data folder, so it still answers no_key.
  fs::remove_all(app.paths().local_data);
  write_text(app.paths().local_data, "a file where the folder goes");
  EXPECT_EQ(prepare(), ev({{"trust_orchestrator", "no_key", nullptr}, {"create_key", "failed", "SecretsDir NotADirectory"}}));
}

TEST_F(KeyPreparation, TakingTheEventsEmptiesTheList) {
  prepare();
  EXPECT_EQ(take_key_events(*events).size(), 0u);  // the fixture's prepare() took them already
  // Called directly, not through prepare(), so the two events stay in the list to be taken here.
  prepare_encryption_key(app, kExe);
  EXPECT_EQ(take_key_events(*events).size(), 2u);
  EXPECT_EQ(take_key_events(*events), nlohmann::json::array());
}

TEST_F(KeyPreparation, GetEncryptionKeyReadsTheLiveKeyOrTheHoldingCopy) {
  // No key at all is a success with an empty value; only a read that fails is an error.
  EXPECT_EQ(get_encryption_key().value(), std::nullopt);
  memory().put(SERVICE, HOLDING_ACCOUNT, std::string_view("holding-text"));
  EXPECT_EQ(get_encryption_key().value()->view(), "holding-text");
  memory().put(SERVICE, KEY_ACCOUNT, std::string_view("main-text"));
  EXPECT_EQ(get_encryption_key().value()->view(), "main-text");

  log::Capture capture;
  // With every find failing, the command must report an error, not the empty value that would look
  // like a missing key.
  memory().fail_always(testing::KeychainOp::find, -25308);
  auto r = get_encryption_key();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("unreadable: ")) << r.error().message();
  EXPECT_TRUE(capture.contains("[WARN][desktop::secrets::secret_storage] Encryption key is unreadable: "));
}

TEST_F(KeyPreparation, EnsureCommandFollowsTheLaunchPaths) {
  // No executable yet: the plain road, and the marker is forgotten first.
  ASSERT_TRUE(write_marker(app.paths().data, kExe));
  log::Capture capture;
  ASSERT_TRUE(ensure_encryption_key());
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(memory().item(SERVICE, KEY_ACCOUNT)->access);
  EXPECT_EQ(capture.messages("desktop::secrets::secret_storage"), std::vector<std::string>{"Ensure encryption key: created"});

  // After a launch: the trusting road; an existing key is left alone.
  memory().erase(SERVICE, KEY_ACCOUNT);
  prepare_encryption_key(app, kExe);  // creates and trusts
  // Key and marker are both removed, so the checks below can pass only if the command itself
  // creates the item with access and writes the marker again.
  memory().erase(SERVICE, KEY_ACCOUNT);
  fs::remove(marker());
  ASSERT_TRUE(ensure_encryption_key());
  EXPECT_TRUE(memory().item(SERVICE, KEY_ACCOUNT)->access);
  EXPECT_TRUE(marker_trusts(app.paths().data, kExe));

  memory().set_locked(true);
  memory().erase(SERVICE, KEY_ACCOUNT);
  auto r = ensure_encryption_key();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed: ")) << r.error().message();
}

TEST_F(KeyPreparation, ResetReplacesTheKeyAndTheNextLaunchRecreatesTheItem) {
  prepare();
  auto old_key = key_text();
  log::Capture capture;
  ASSERT_TRUE(reset_encryption_key());
  // The marker goes although the item keeps its access list. The next launch goes by the marker,
  // so it recreates the item even though the list is there.
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_NE(key_text(), old_key);
  EXPECT_EQ(key_text()->size(), kKeyTextLength);
  EXPECT_TRUE(memory().item(SERVICE, KEY_ACCOUNT)->access);  // the data changed, the access list stayed
  EXPECT_EQ(capture.messages("desktop::secrets::secret_storage"), std::vector<std::string>{"Encryption key reset"});
  EXPECT_EQ(prepare(), ev({{"trust_orchestrator", "recreated", nullptr}, {"create_key", "already_present", nullptr}}));

  // Reset changes the existing item through an update, which is why this fault reaches it and why
  // the access list survives a successful reset.
  memory().fail_always(testing::KeychainOp::update, -61);
  auto r = reset_encryption_key();
  EXPECT_EQ(r.error().message(), "failed: OSStatus -61");
  EXPECT_TRUE(capture.contains("Encryption key not reset: OSStatus -61"));
}

// The same first and second launch against a real gnome-keyring (tests/keys/launcher).
class LiveKeyPreparation : public KeyPreparation {
 protected:
  LiveKeyPreparation() : KeyPreparation(live()) {}
  // Static, because it supplies the argument for the base constructor, before any part of this
  // object exists.
  static std::shared_ptr<Keychain> live() {
    auto kc = std::make_shared<platform::SecretServiceKeychain>();
    (void)kc->connect();
    return kc;
  }
  // The fixture is constructed, and the connection tried, before this runs; the skip then keeps
  // the test body from starting.
  void SetUp() override {
    if (process_env::get("CORVANTA_TEST_KEYRING").value_or("") != "1") GTEST_SKIP() << "no private keyring";
  }
};

TEST_F(LiveKeyPreparation, FirstAndSecondLaunch) {
  EXPECT_EQ(prepare(), ev({{"trust_orchestrator", "no_key", nullptr}, {"create_key", "created", nullptr}}));
  auto key = key_text();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), kKeyTextLength);
  EXPECT_TRUE(fs::exists(marker()));
  // Goes through the general Keychain interface, since memory() does not fit this keychain.
  auto attrs = keychain->attributes(find_item(keychain.get(), SERVICE, KEY_ACCOUNT).value()->ref).value();
  ASSERT_TRUE(attrs.access);
  EXPECT_EQ(attrs.access->trusted.back().path, kExe.string());

  EXPECT_EQ(prepare(), ev({{"trust_orchestrator", "already_trusted", nullptr},
                           {"create_key", "already_present", nullptr}}));
  EXPECT_EQ(key_text(), key);
}

}  // namespace
}  // namespace corvanta::keys
