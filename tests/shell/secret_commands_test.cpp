// The recovery-key, cache-key, restore and EHR key-pair commands as the page reaches them:
// their run modes, argument keys and rejections through the shell's own reading, and the exit
// step bound to the live clear of a pending copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "desktop/live_services.hpp"
#include "keys/jwk.hpp"
#include "keys/key_startup.hpp"
#include "keys/keychain_access.hpp"
#include "keys/recovery_key.hpp"
#include "keys/secret_clipboard.hpp"
#include "keys/secret_storage.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator/proxy.hpp"
#include "shell/call_router.hpp"
#include "shell/native_commands.hpp"
#include "shell_fixture.hpp"
#include "support/memory_keychain.hpp"
#include "support/recording_clipboard.hpp"

namespace corvanta::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::StartsWith;
using testing::ShellTest;

// Keys filled with one repeated byte, so that tests can tell them apart by a small number.
std::array<std::uint8_t, keys::kKeyBytes> key_of(std::uint8_t fill) {
  std::array<std::uint8_t, keys::kKeyBytes> key{};
  key.fill(fill);
  return key;
}

// Replaces the keychain and the system clipboard with in-memory ones, so a test can count writes,
// lock the store or refuse a copy. The orchestrator id and proxy configuration are managed up
// front, so the rejections seen in the tests come from arguments, keys or the clipboard.
class SecretCommands : public ShellTest {
 protected:
  SecretCommands() {
    add_native_commands(commands_);
    router_.commands = &commands_;
    router_.own_origin = "corvanta://localhost";
    app_.manage(std::make_shared<orchestrator::ManagedOrchestratorId>(orchestrator::OrchestratorProcessUUID::fresh()));
    app_.manage(std::make_shared<orchestrator::ManagedProxyConfig>());
    keys::reset_launch_paths();
    // The clipboard setting outlives the fixture, so the former one is kept for the destructor.
    // clipboard_ already exists here because members are initialised before the constructor body
    // runs.
    previous_clipboard_ = keys::set_system_clipboard(clipboard_);
  }
  // A copy still waiting to be cleared is dealt with first, so that it does not reach past the
  // test; then the former clipboard goes back.
  ~SecretCommands() override {
    (void)keys::clear_pending();
    (void)keys::set_system_clipboard(previous_clipboard_);
  }

  Answer route(std::string command, json args = json::object()) {
    const auto before = answers_.count();
    router_.route(call(std::move(command), std::move(args)), app_);
    return *answers_.wait(before + 1);
  }
  // Writes straight to the keychain in the stored JWK form, without going through a command.
  void put_key(std::uint8_t fill) {
    keychain_->put(keys::SERVICE, keys::KEY_ACCOUNT, keys::jwk_for_key(key_of(fill)).view());
  }
  // The text a user would hold for the same key: its raw bytes in base64url, not the JWK that
  // put_key stores.
  static std::string recovery_key(std::uint8_t fill) {
    return std::string(keys::base64url_encode(key_of(fill)).view());
  }

  CommandTable commands_;
  CallRouter router_;
  std::shared_ptr<corvanta::testing::MemoryKeychain> keychain_ = std::make_shared<corvanta::testing::MemoryKeychain>();
  // Declared after keychain_ because it is initialised from it; members are set up in order of
  // declaration and destroyed in reverse.
  corvanta::testing::ScopedKeychain scope_{keychain_};
  std::shared_ptr<corvanta::testing::RecordingClipboard> clipboard_ =
      std::make_shared<corvanta::testing::RecordingClipboard>();
  std::shared_ptr<keys::SecretClipboard> previous_clipboard_;
};

TEST_F(SecretCommands, AllRunAsTasks) {
  for (const char* name : {"export_recovery_key", "copy_cache_key", "restore_recovery_key",
                           "get_smart_backend_key_pairs", "store_smart_backend_key_pairs"})
    EXPECT_EQ(commands_.runs(name), Runs::task) << name;
}

TEST_F(SecretCommands, TheCopiesReachTheInstalledClipboardAndRejectWithTheFailureWord) {
  EXPECT_EQ(route("export_recovery_key").error(), "no_key");
  EXPECT_EQ(route("copy_cache_key").error(), "no_key");
  // The missing key is noticed before the clipboard is touched.
  EXPECT_EQ(clipboard_->writes(), 0u);

  put_key(9);
  EXPECT_EQ(*route("export_recovery_key"), ordered_json(nullptr));
  EXPECT_EQ(clipboard_->contents(), recovery_key(9));
  EXPECT_NE(answers_.thread(answers_.count()), std::this_thread::get_id()) << "answered from a task";
  EXPECT_EQ(*route("copy_cache_key"), ordered_json(nullptr));
  ASSERT_TRUE(clipboard_->contents());
  EXPECT_THAT(*clipboard_->contents(), StartsWith("0x"));
  // "0x" and 64 hexadecimal digits, which is 32 bytes.
  EXPECT_EQ(clipboard_->contents()->size(), 66u);

  clipboard_->refuse_writes(true);
  EXPECT_EQ(route("export_recovery_key").error(), "clipboard_failed");
  (void)keys::set_system_clipboard(nullptr);
  // With no clipboard installed the answer is the same word as for a clipboard that refuses the
  // write.
  EXPECT_EQ(route("copy_cache_key").error(), "clipboard_failed");
}

TEST_F(SecretCommands, TheRestoreReadsItsTwoArgumentsStrictly) {
  EXPECT_EQ(route("restore_recovery_key", {{"confirmNoCaches", true}}).error(),
            "invalid args `recoveryKey` for command `restore_recovery_key`: the value is missing");
  EXPECT_THAT(route("restore_recovery_key", {{"recoveryKey", recovery_key(2)}, {"confirmNoCaches", "true"}}).error().message(),
              StartsWith("invalid args `confirmNoCaches` for command `restore_recovery_key`: "));
  // The confirmation has no default; leaving it out is an error and does not count as false.
  EXPECT_EQ(route("restore_recovery_key", {{"recoveryKey", recovery_key(2)}}).error(),
            "invalid args `confirmNoCaches` for command `restore_recovery_key`: the value is missing");
  EXPECT_EQ(keychain_->writes(), 0u) << "no rejected call writes";

  // A different key is in place, so restoring key 2 would replace it.
  put_key(1);
  const json restore = {{"recoveryKey", recovery_key(2)}, {"confirmNoCaches", false}};
  // The confirmation is given, so the malformed key is the one reason left to reject.
  EXPECT_EQ(route("restore_recovery_key", {{"recoveryKey", "not a key"}, {"confirmNoCaches", true}}).error(),
            "invalid_recovery_key");
  // A valid key without the confirmation is rejected, as no caches are on record; the next call
  // differs only in the confirmation and goes through.
  EXPECT_EQ(route("restore_recovery_key", restore).error(), "no_caches_recorded");
  EXPECT_EQ(*route("restore_recovery_key", {{"recoveryKey", recovery_key(2)}, {"confirmNoCaches", true}}),
            ordered_json("restored"));
  // The same call that was rejected above. Key 2 is now the stored one, so there is nothing to
  // replace and the missing confirmation no longer matters.
  EXPECT_EQ(*route("restore_recovery_key", restore), ordered_json("already_current"));
}

TEST_F(SecretCommands, TheKeyPairsRoundTripAndALockedStoreIsRejected) {
  // An empty store answers null, not an error.
  EXPECT_EQ(*route("get_smart_backend_key_pairs"), ordered_json(nullptr));
  // A list, a text that merely holds JSON, null, and an object whose publicKey is a number. The
  // last shows that the check goes down into each pair.
  for (const json& bad : {json::array(), json("{}"), json(nullptr), json({{"a", {{"publicKey", 1}}}})}) {
    auto answered = route("store_smart_backend_key_pairs", {{"keys", bad}});
    ASSERT_FALSE(answered) << bad.dump();
    EXPECT_THAT(answered.error().message(), StartsWith("invalid args `keys` for command `store_smart_backend_key_pairs`: "));
  }
  EXPECT_EQ(keychain_->writes(), 0u);

  const json set = {{"epic", {{"publicKey", {{"kty", "RSA"}, {"n", "abc"}}}, {"privateKey", {{"d", "x"}}}, {"alg", "RS384"}}}};
  EXPECT_EQ(*route("store_smart_backend_key_pairs", {{"keys", set}}), ordered_json(nullptr));
  // Converted to plain json so that the order of the keys does not count in the comparison.
  EXPECT_EQ(json(*route("get_smart_backend_key_pairs")), set);

  // A locked store must not look like an empty one: it gives an error where the first call of this
  // test gave null.
  keychain_->set_locked(true);
  EXPECT_EQ(route("get_smart_backend_key_pairs").error(),
            "Failed to get smart backend key pairs from keychain: NoStorageAccess");
}

TEST_F(SecretCommands, TheExitStepClearsAPendingCopy) {
  auto services = desktop::live_services();
  ASSERT_TRUE(services.clear_pending_clipboard);
  auto producer = [](keys::SecretClipboard& c) { return c.write_secret("copied key"); };
  // The delayed clear is a minute away and the test does not advance the clock, so the clearing
  // seen below comes from the exit step.
  auto task = keys::write_and_clear_later(app_, clipboard_, producer, std::chrono::seconds(60));
  ASSERT_TRUE(task);
  EXPECT_EQ(clipboard_->contents(), "copied key");
  services.clear_pending_clipboard();
  EXPECT_EQ(clipboard_->contents(), std::nullopt);
  // The exit step also dropped the pending record, so a second clear finds nothing to do.
  EXPECT_EQ(keys::clear_pending(), keys::ClearOutcome::not_pending);
}

}  // namespace
}  // namespace corvanta::shell
