/*
 * Tests three helpers around the encryption key that need no keychain: the list of key events, the
 * check that refuses a new key while secrets are stored, and the marker file that records which
 * executable is trusted. Events are logged when recorded and handed out once as JSON. The folder
 * and marker tests work in temporary folders and compare errors by their exact text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "keys/key_events.hpp"
#include "keys/stored_secrets.hpp"
#include "keys/trust_marker.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::keys {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

TEST(KeyEvents, RecordedStepsAreLoggedAndTakenOnce) {
  KeyEvents events;
  log::Capture capture;
  record_trust(events, "no_key");
  // A reason appears in parentheses in the log line; without one the line ends at the outcome and
  // the JSON holds null.
  record_create_key(events, "failed", "SecretsStored");
  EXPECT_EQ(capture.messages("desktop::key_startup"),
            (std::vector<std::string>{"Encryption key at startup: trust_orchestrator no_key",
                                      "Encryption key at startup: create_key failed (SecretsStored)"}));
  EXPECT_EQ(take_key_events(events).dump(),
            R"([{"action":"trust_orchestrator","outcome":"no_key","reason":null},)"
            R"({"action":"create_key","outcome":"failed","reason":"SecretsStored"}])");
  EXPECT_EQ(take_key_events(events).dump(), "[]");
}

// The smart names must match exactly, including case, so a ".bak" suffix does not count. The
// device-local name is a prefix ending in a dash, and it counts even with nothing behind it.
TEST(StoredSecrets, OnlyTheInterfacesSecretFilesCount) {
  struct Case {
    const char* name;
    bool secret;
  } cases[] = {{"smart-standalone", true},
               {"smart-backend-service", true},
               {"smart-standalone-epic-dcr", true},
               {"device-local-dataset-credentials-", true},
               {"device-local-dataset-credentials-42", true},
               {"smart-standalone.bak", false},
               {"Smart-standalone", false},
               {"device-local-dataset-credential", false},
               {"pod-config", false}};
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / "unrelated.json", "{}");
    fs::create_directories(dir / c.name);  // an entry of any type counts
    auto r = refuse_while_secrets_stored(dir.path());
    EXPECT_EQ(!r, c.secret) << c.name;
    if (!r) {
      EXPECT_EQ(r.error(), "SecretsStored");
    }
  }
}

TEST(StoredSecrets, FolderProblems) {
  EXPECT_EQ(refuse_while_secrets_stored(std::nullopt).error(), "SecretsDirUnknown");
  TempDir dir;
  // A missing folder holds no secrets and lets the key be created, while an unknown folder or a
  // file in its place refuses.
  EXPECT_TRUE(refuse_while_secrets_stored(dir / "missing"));
  write_text(dir / "a-file", "x");
  EXPECT_EQ(refuse_while_secrets_stored(dir / "a-file").error(), "SecretsDir NotADirectory");
}

TEST(TrustMarker, RecordsTheTrustedExecutable) {
  TempDir dir;
  // Neither level exists yet, so write_marker has to create both.
  auto marker_dir = dir / "deep" / "data";
  const fs::path packaged = "/opt/corvanta/resources/orchestrator/corvanta_orchestrator";
  EXPECT_FALSE(marker_trusts(marker_dir, packaged));
  ASSERT_TRUE(write_marker(marker_dir, packaged));
  EXPECT_TRUE(marker_trusts(marker_dir, packaged));
  EXPECT_FALSE(marker_trusts(marker_dir, "/home/u/.local/share/corvanta/orchestrator/corvanta_orchestrator"));

  // A marker written without a path still means trusted, whatever the executable.
  write_text(marker_dir / trust_marker_file, "");
  EXPECT_TRUE(marker_trusts(marker_dir, packaged));

  ASSERT_TRUE(forget_trust_before_plain_write(marker_dir));
  EXPECT_FALSE(fs::exists(marker_dir / trust_marker_file));
  EXPECT_TRUE(forget_trust_before_plain_write(marker_dir));  // nothing to remove is success
}

TEST(TrustMarker, FailuresNameTheirKind) {
  TempDir dir;
  write_text(dir / "not-a-folder", "x");
  EXPECT_EQ(write_marker(dir / "not-a-folder", "/x").error().message(), "NotADirectory");
  // The child keeps the folder from being empty, which is what makes the removal fail.
  fs::create_directories(dir / "m" / trust_marker_file / "child");  // a folder where the file goes
  EXPECT_EQ(forget_trust_before_plain_write(dir / "m").error().message(), "ForgetTrust DirectoryNotEmpty");
}

}  // namespace
}  // namespace corvanta::keys
