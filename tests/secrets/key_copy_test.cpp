// The recovery-key export and the cache-key copy against the real keyring: what reaches the
// clipboard, and each failure word with the clipboard left untouched.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "keys/cache_key.hpp"
#include "keys/key_copy.hpp"
#include "keys/recovery_key.hpp"
#include "secrets_fixture.hpp"
#include "support/recording_clipboard.hpp"

namespace corvanta::keys {
namespace {

using corvanta::testing::RecordingClipboard;
using testing::key_text_of;
using testing::recovery_key_of;

// Runs export_recovery_key and copy_cache_key against a keyring item and a recording clipboard.
// Each test puts a key text into the keyring, calls one of the two, and compares the clipboard's
// contents, the returned failure and the exact log lines. Besides the contents, the clipboard's
// write count and the sleepers on the test clock show whether anything was written or a later
// clear was scheduled.
class KeyCopy : public testing::SecretsTest {
 protected:
  std::shared_ptr<RecordingClipboard> clipboard_ = std::make_shared<RecordingClipboard>();
  log::Capture logs_;
};

TEST_F(KeyCopy, TheRecoveryKeyIsTheKValueOfTheKeyText) {
  const std::string text = key_text_of(0x5a);
  put_item(KEY_ACCOUNT, text);
  ASSERT_TRUE(export_recovery_key(app_, clipboard_));
  // Skips the five characters of "k":" and takes 43, the length of 32 bytes in base64 without
  // padding.
  const std::string k = text.substr(text.find(R"("k":")") + 5, 43);
  EXPECT_EQ(clipboard_->contents(), k);
  EXPECT_EQ(clipboard_->contents(), recovery_key_of(0x5a));
  EXPECT_EQ(logs_.messages(key_copy_log_target), std::vector<std::string>{"Copied the recovery key to the clipboard"});
  // The delayed clear waits on the test's clock, so a sleeper there shows that it was started.
  EXPECT_TRUE(clock_.wait_for_sleepers(1)) << "its clear is scheduled";
}

TEST_F(KeyCopy, TheCacheKeyIsItsHexTextAndTheSameOnEveryCopy) {
  const std::string text = key_text_of(0x11);
  put_item(KEY_ACCOUNT, text);
  ASSERT_TRUE(copy_cache_key(app_, clipboard_));
  auto first = clipboard_->contents();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), kCacheKeyTextLength);
  // Derived again from the same key text, so the clipboard must hold the textual form and not the
  // raw bytes.
  EXPECT_EQ(*first, cache_key_text(derive_cache_key(text).value().span()).view());
  ASSERT_TRUE(copy_cache_key(app_, clipboard_));
  EXPECT_EQ(clipboard_->contents(), first);
  EXPECT_EQ(logs_.messages(key_copy_log_target), std::vector<std::string>(2, "Copied the cache key to the clipboard"));
}

// No item is stored under KEY_ACCOUNT, so the key can only come from the holding item.
TEST_F(KeyCopy, OnlyTheHoldingItemIsUsedWhenTheKeyItemIsMissing) {
  put_item(HOLDING_ACCOUNT, key_text_of(0x21));
  ASSERT_TRUE(export_recovery_key(app_, clipboard_));
  EXPECT_EQ(clipboard_->contents(), recovery_key_of(0x21));
}

TEST_F(KeyCopy, KeyTextsAreReadStrictly) {
  const std::string k = recovery_key_of(0x33);
  struct Row {
    std::string stored;
    bool copied;
  };
  // The accepted rows have a padded k and unknown members around it; the refused ones have 31 or
  // 33 bytes, k given twice, or no JSON.
  const Row rows[] = {
      {R"({"k":")" + k + R"(="})", true},
      {R"({"unknown":{"deep":[1,2]},"k":")" + k + R"(","kty":"oct"})", true},
      {R"({"k":")" + testing::encoded_zeros(31) + R"("})", false},
      {R"({"k":")" + testing::encoded_zeros(33) + R"("})", false},
      {R"({"k":")" + k + R"(","k":")" + k + R"("})", false},
      {"not json", false},
  };
  for (const auto& row : rows) {
    put_item(KEY_ACCOUNT, row.stored);
    auto copied = export_recovery_key(app_, clipboard_);
    EXPECT_EQ(copied.has_value(), row.copied) << row.stored;
    if (!row.copied) {
      EXPECT_EQ(copied.error(), KeyCopyFailure::item_malformed) << row.stored;
    }
  }
  // Both writes come from the two accepted rows; the four refused ones add none.
  EXPECT_EQ(clipboard_->writes(), 2u) << "nothing is written for a malformed key";
}

TEST_F(KeyCopy, FailuresLeaveTheClipboardUntouched) {
  // Nothing has been stored yet, so both copies must answer no_key.
  auto no_key = export_recovery_key(app_, clipboard_);
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(), KeyCopyFailure::no_key);
  auto no_cache_key = copy_cache_key(app_, clipboard_);
  ASSERT_FALSE(no_cache_key);
  EXPECT_EQ(no_cache_key.error(), KeyCopyFailure::no_key);
  EXPECT_EQ(logs_.messages(key_copy_log_target), (std::vector<std::string>{"Could not copy the recovery key: no_key",
                                                                          "Could not copy the cache key: no_key"}));

  // A locked keyring is unreadable, not "no key".
  put_item(KEY_ACCOUNT, key_text_of(1));
  ASSERT_TRUE(keychain_->lock_default_collection());
  // Emptied so that the exact comparison below sees the lines of this attempt alone.
  logs_.clear();
  auto locked = export_recovery_key(app_, clipboard_);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), KeyCopyFailure::item_unreadable);
  EXPECT_EQ(logs_.messages(key_copy_log_target),
            (std::vector<std::string>{"Could not read ENCRYPTION::KEY: NoStorageAccess",
                                      "Could not copy the recovery key: item_unreadable"}));

  {
    // Limited to this block, so the missing store does not reach the check after it.
    corvanta::testing::ScopedCredentialStore no_store(nullptr);
    logs_.clear();
    auto unopened = copy_cache_key(app_, clipboard_);
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error(), KeyCopyFailure::item_unreadable);
    EXPECT_EQ(logs_.messages(key_copy_log_target).front(), "Could not open ENCRYPTION::KEY: NoDefaultStore");
  }

  // Without a clipboard nothing is read at all.
  auto nowhere = export_recovery_key(app_, nullptr);
  ASSERT_FALSE(nowhere);
  // The keyring is still locked here, so item_unreadable would mean that the key was read before
  // the clipboard was checked.
  EXPECT_EQ(nowhere.error(), KeyCopyFailure::clipboard_failed);

  EXPECT_EQ(clipboard_->writes(), 0u);
  // No failed attempt may leave a delayed clear behind, as it would have nothing of its own to
  // clear.
  EXPECT_EQ(clock_.sleepers(), 0u);
}

}  // namespace
}  // namespace corvanta::keys
