/*
 * Checks a flag kept as a small text file in the app's local data folder, from the command that
 * writes it to the setting it produces. The command records on or off as a word, flag_is_on turns
 * the file back into a bool, and apply_flag puts that bool into a settings map. Anything
 * unreadable or unexpected counts as off. The tests also require that unchanged values cause no
 * write, that readers never meet a half-written file, and that a failed write leaves the folder as
 * it was. Each test works in its own temporary folder.
 */
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "keys/cache_encryption_flag.hpp"
#include "support/recording_app_handle.hpp"
#include "support/replacement_witness.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::keys {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// White space around the word is ignored, but case is not, and neither "1" nor "yes" is accepted.
TEST(CacheEncryptionFlag, OnlyTheExactWordTrueMeansOn) {
  struct Case {
    const char* content;
    bool on;
  } cases[] = {
      {"true", true},   {" true\n", true}, {"\ttrue\r\n", true}, {"TRUE", false}, {"True", false},
      {"1", false},     {"", false},       {"true true", false}, {"yes", false},  {"\xff\xfe", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / cache_encryption_flag_file, c.content);
    EXPECT_EQ(flag_is_on(dir.path()), c.on) << '"' << c.content << '"';
  }
  TempDir empty;
  // A missing file, or even a missing folder, simply reads as off and raises no error.
  EXPECT_FALSE(flag_is_on(empty.path()));
  EXPECT_FALSE(flag_is_on(empty / "missing-folder"));
}

TEST(CacheEncryptionFlag, AppliedOnlyWhenOnAndThenAlwaysTrue) {
  orchestrator::SettingsMap settings{{cache_encryption_setting, "false"}, {"OTHER", "x"}};
  EXPECT_EQ(apply_flag(settings, true).at(cache_encryption_setting), "true");
  // The same map was passed with the flag on just before, so finding "false" here also shows that
  // apply_flag returns a changed copy and leaves its argument alone. Off never writes "false"; it
  // keeps whatever is there.
  EXPECT_EQ(apply_flag(settings, false).at(cache_encryption_setting), "false");
  EXPECT_FALSE(apply_flag({}, false).contains(cache_encryption_setting));
  EXPECT_EQ(apply_flag({}, true).at(cache_encryption_setting), "true");
}

TEST(CacheEncryptionFlag, CommandWritesOnlyChangesAndLogsThem) {
  TempDir root;
  testing::RecordingAppHandle app(root.path(), system_clock());
  auto flag = app.paths().local_data / cache_encryption_flag_file;
  // The folder is removed so that the next steps can tell whether the command creates it.
  fs::remove_all(app.paths().local_data);
  log::Capture capture;

  // Off with no file: nothing is created.
  ASSERT_TRUE(set_cache_encryption_flag(app, false));
  EXPECT_FALSE(fs::exists(app.paths().local_data));

  // On: the folder and exactly the four bytes "true".
  ASSERT_TRUE(set_cache_encryption_flag(app, true));
  EXPECT_EQ(read_text(flag), "true");
  // Exactly one message is expected, so the earlier call that changed nothing must not have
  // logged.
  EXPECT_EQ(capture.messages("desktop::cache_encryption_flag"),
            std::vector<std::string>{"LaunchDarkly's enableCacheEncryption flag is now on; the orchestrator picks it up "
                                     "at its next start."});

  // Already on (even with a line end): not rewritten.
  write_text(flag, "true\n");
  ASSERT_TRUE(set_cache_encryption_flag(app, true));
  // The surviving line feed is the proof that no write took place, since the command itself writes
  // none.
  EXPECT_EQ(read_text(flag), "true\n");

  ASSERT_TRUE(set_cache_encryption_flag(app, false));
  EXPECT_EQ(read_text(flag), "false");
  EXPECT_EQ(capture.messages("desktop::cache_encryption_flag").back(),
            "LaunchDarkly's enableCacheEncryption flag is now off; the orchestrator picks it up at its next start.");
}

// The orchestrator may read the flag at any moment: a new file takes the old one's place whole.
TEST(CacheEncryptionFlag, ReadersSeeTheOldFlagOrTheNewOneNeverAPart) {
  TempDir root;
  testing::RecordingAppHandle app(root.path(), system_clock());
  ASSERT_TRUE(set_cache_encryption_flag(app, true));
  const auto flag = app.paths().local_data / cache_encryption_flag_file;
  auto seen = testing::witness_replacement(flag, {"true", "false"}, [&] {
    // The flag starts on and the first call turns it off, so each of the 200 calls is a real
    // change and none is skipped. The last index, 199, is odd and leaves it on.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(set_cache_encryption_flag(app, i % 2 != 0));
  });
  EXPECT_EQ(seen.held_before, "true");
  EXPECT_EQ(seen.held_after, "true") << "the flag was rewritten in place";
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(seen.torn.empty()) << "a reader saw \"" << seen.torn.front() << '"';
  // Without at least one read, the empty list of torn contents would prove nothing.
  EXPECT_GT(seen.reads, 0u);
  EXPECT_EQ(read_text(flag), "true");
}

TEST(CacheEncryptionFlag, AFailedWriteIsReportedAndChangesNothing) {
  TempDir root;
  testing::RecordingAppHandle app(root.path(), system_clock());
  // Something that is not a file stands where the flag goes (a write fails even for root).
  auto flag = app.paths().local_data / cache_encryption_flag_file;
  write_text(flag / "inside", "keep");
  log::Capture capture;
  auto r = set_cache_encryption_flag(app, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Could not record the enableCacheEncryption flag: ")) << r.error().message();
  EXPECT_EQ(read_text(flag / "inside"), "keep");
  EXPECT_TRUE(capture.messages("desktop::cache_encryption_flag").empty());
  // The one entry is the obstacle itself, so the failed attempt left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(app.paths().local_data), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace corvanta::keys
