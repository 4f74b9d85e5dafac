// Spawning: the child's environment, the process metadata file, the packaged copy, and what the
// child does not inherit.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/process_env.hpp"
#include "fake.hpp"
#include "orchestrator/process.hpp"
#include "orchestrator/process_metadata.hpp"
#include "support/recording_app_handle.hpp"

namespace corvanta::orchestrator {
namespace {

using namespace corvanta::testing;
namespace fs = std::filesystem;

// These tests start the fake orchestrator and look at the result from outside: the environment it
// writes to a file, its open descriptors in /proc, the metadata record in the data folder, and the
// captured log. environment_seen_by_child carries the environment tests: it adds the fake's own
// settings, spawns, waits for the file and has it parsed here. Tests that spawn work in a TempDir
// of their own, so a record left by one cannot be read by another. A started child goes into a
// FakeGuard, which ends it with the test. The remaining tests read records back and check the
// errors.
std::map<std::string, std::string> read_env_file(const fs::path& path) {
  std::string text = read_text(path);
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    // Entries end in a NUL: "A=1\0B=2\0" gives A with 1, then B with 2, and `pos` lands on the
    // text's size, which ends the loop.
    size_t end = text.find('\0', pos);
    std::string entry = text.substr(pos, end - pos);
    // Only the first equals sign separates, so "K=a=b" becomes K with the value "a=b".
    auto eq = entry.find('=');
    out[entry.substr(0, eq)] = entry.substr(eq + 1);
    pos = end + 1;
  }
  return out;
}

// Spawns the fake, waits until it is ready and answers its environment.
std::map<std::string, std::string> environment_seen_by_child(RecordingAppHandle& app, const TempDir& dir,
                                                             SettingsMap settings) {
  settings["FAKE_ORCH_PORTS"] = "";
  // The path reaches the fake through the very environment under test, so this variable is in the
  // answer too.
  settings["FAKE_ORCH_ENV_FILE"] = (dir / "env").string();
  auto child = spawn_orchestrator(app, fake_orchestrator(), std::move(settings));
  EXPECT_TRUE(child) << (child ? "" : child.error().message());
  // EXPECT_TRUE notes the failure but goes on, and ASSERT_TRUE cannot be used in a function that
  // returns a value. Returning here keeps the missing child from being dereferenced.
  if (!child) return {};
  FakeGuard guard(std::move(*child));
  EXPECT_TRUE(wait_for_file(dir / "env"));
  // The map is built before the guard's destructor kills the fake.
  return read_env_file(dir / "env");
}

TEST(SpawnEnvironment, MapIsLaidOverTheClientsOwnEnvironment) {
  TempDir dir;
  RecordingAppHandle app(dir.path(), system_clock());
  // Both variables go into the test process itself, the "client" the child inherits from. The
  // first is also in the map with another value, which shows who wins; the second is not, which
  // shows that inheritance still works.
  process_env::set("CORVANTA_TEST_SHARED", "from the client");
  process_env::set("CORVANTA_TEST_CLIENT_ONLY", "client value");
  auto env = environment_seen_by_child(app, dir, {{"CORVANTA_TEST_SHARED", "from the map"}, {"ORCHESTRATOR_UUID", "id-1"}});
  // Removed before the checks, so that later tests in this process do not pass the variables on to
  // their children.
  process_env::unset("CORVANTA_TEST_SHARED");
  process_env::unset("CORVANTA_TEST_CLIENT_ONLY");

  // A variable the child did not see reads as an empty string here, so it fails the comparison
  // instead of stopping the test.
  EXPECT_EQ(env["CORVANTA_TEST_SHARED"], "from the map");
  EXPECT_EQ(env["CORVANTA_TEST_CLIENT_ONLY"], "client value");
  EXPECT_EQ(env["ORCHESTRATOR_UUID"], "id-1");
  EXPECT_FALSE(env.contains("CORVANTA_CACHE_ENCRYPTION_ENABLED"));
}

TEST(SpawnEnvironment, CacheEncryptionFlagFileDecidesTheSetting) {
  struct Case {
    // No value means no flag file at all, which is a different case from a file that says "false".
    std::optional<std::string> flag_file;
    std::optional<std::string> map_value;
    // No value means the variable must be absent from the child's environment, not merely empty.
    std::optional<std::string> child_sees;
  };
  // The flag can switch the setting on but not off: "true" beats a "false" in the map, while
  // "false" without a map value leaves the variable unset.
  const Case cases[] = {
      {"true", "false", "true"},           // the flag wins over the map
      {" true\n", std::nullopt, "true"},   // white space around the word
      {"TRUE", "false", "false"},          // only lower case means on; the map's value stays
      {"false", std::nullopt, std::nullopt},
      {std::nullopt, "false", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag_file.value_or("<no file>"));
    TempDir dir;
    RecordingAppHandle app(dir.path(), system_clock());
    // The file has to be in place before the spawn, which is when the child's environment is
    // fixed.
    if (c.flag_file) write_text(app.paths().local_data / "cache-encryption-flag", *c.flag_file);
    SettingsMap settings;
    if (c.map_value) settings["CORVANTA_CACHE_ENCRYPTION_ENABLED"] = *c.map_value;
    auto env = environment_seen_by_child(app, dir, settings);
    auto it = env.find("CORVANTA_CACHE_ENCRYPTION_ENABLED");
    EXPECT_EQ(it == env.end() ? std::nullopt : std::optional(it->second), c.child_sees);
  }
}

TEST(SpawnEnvironment, ChildKeepsNoDescriptorOfTheClientBeyondItsPipes) {
  TempDir dir;
  RecordingAppHandle app(dir.path(), system_clock());
  // A listening socket opened without close-on-exec, as careless code elsewhere might.
  int leaky = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaky, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(29208);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(leaky, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(leaky, 1), 0);

  auto child = spawn_orchestrator(app, fake_orchestrator(),
                                  {{"FAKE_ORCH_PORTS", ""}, {"FAKE_ORCH_READY_FILE", (dir / "ready").string()}});
  ASSERT_TRUE(child);
  FakeGuard guard(std::move(*child));
  // The descriptors are listed once the fake reports ready, so a child still starting up is not
  // what gets measured.
  ASSERT_TRUE(wait_for_file(dir / "ready"));
  std::vector<std::string> fds;
  // Linux shows one entry per open descriptor in this folder, named by its number.
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(guard.pid()) + "/fd"))
    fds.push_back(e.path().filename().string());
  // A folder is listed in no promised order, so the names are sorted before they are compared.
  std::sort(fds.begin(), fds.end());
  // Just the three standard streams may remain; the listening socket, had it been inherited, would
  // appear as a further number.
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  ::close(leaky);
}

TEST(SpawnFailure, NothingStartsAndTheErrorSaysWhy) {
  TempDir dir;
  RecordingAppHandle app(dir.path(), system_clock());
  auto missing = spawn_orchestrator(app, dir / "no-such-orchestrator", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to spawn the orchestrator: No such file or directory (os error 2)");

  // The bytes FF and FE never occur in UTF-8. The message shows each as the replacement character,
  // EF BF BD.
  auto not_text = spawn_orchestrator(app, fs::path("/tmp/orch\xff\xfe"), {});
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().message(),
            "Cannot start an orchestrator from a path that is not valid UTF-8: /tmp/orch\xEF\xBF\xBD\xEF\xBF\xBD");

  // Neither failed start may leave a record behind, since there is no process it could describe.
  EXPECT_FALSE(fs::exists(app.paths().data / kProcessMetadataFile));
}

TEST(ProcessMetadata, FileHoldsExactlyTheCompactRecordAndReplacesALongerOne) {
  TempDir dir;
  RecordingAppHandle app(dir.path(), system_clock());
  // The old record is longer than the new one, so writing over it without cutting the file would
  // leave its tail behind and break the exact comparison below.
  write_text(app.paths().data / kProcessMetadataFile,
             R"({"pid":"123456789","name":"a much longer name than the fake's own file name","extra":1})");
  log::Capture capture;
  auto child = spawn_orchestrator(app, fake_orchestrator(), {{"FAKE_ORCH_PORTS", ""}});
  ASSERT_TRUE(child);
  FakeGuard guard(std::move(*child));

  // The comparison is byte for byte: no blanks, no line end, `pid` first, and the pid written as a
  // string.
  EXPECT_EQ(read_text(app.paths().data / kProcessMetadataFile),
            R"({"pid":")" + std::to_string(guard.pid()) + R"(","name":"fake_orchestrator"})");
  EXPECT_TRUE(capture.contains("Stored Orchestrator process metadata."));
  EXPECT_TRUE(capture.contains("Orchestrator started (PID: " + std::to_string(guard.pid()) +
                               "), logs will follow once it is ready."));

  auto command = read_orchestrator_process_metadata(app);
  ASSERT_TRUE(command);
  // Comparing JSON objects ignores the order of keys, so this checks the content while the text
  // comparison above fixes the layout.
  EXPECT_EQ(*command, (nlohmann::json{{"pid", std::to_string(guard.pid())}, {"name", "fake_orchestrator"}}));
}

TEST(ProcessMetadata, SpawnSucceedsWhenTheRecordCannotBeWritten) {
  TempDir dir;
  RecordingAppHandle app(dir.path(), system_clock());
  // A folder where the file should be.
  fs::create_directories(app.paths().data / kProcessMetadataFile / "x");
  log::Capture capture;
  auto child = spawn_orchestrator(app, fake_orchestrator(), {{"FAKE_ORCH_PORTS", ""}});
  // The orchestrator runs although its record could not be stored; the failure shows up in the log
  // alone.
  ASSERT_TRUE(child);
  FakeGuard guard(std::move(*child));
  EXPECT_TRUE(capture.contains("Failed to store orchestrator process metadata: "));
}

TEST(ProcessMetadata, RecordedNameIsTheExecutablesFileNameWhenItHasOne) {
  // A path ending in ".." names no file, "/" has no last part, and the byte FF is not valid UTF-8,
  // so these three fall back to the standard name.
  const std::pair<fs::path, std::string> cases[] = {
      {"/opt/orchestrator/corvanta_orchestrator", "corvanta_orchestrator"},
      {"/opt/orchestrator/other-name", "other-name"},
      {"/opt/orchestrator/..", "corvanta_orchestrator"},
      {"/", "corvanta_orchestrator"},
      {"/opt/orch\xff", "corvanta_orchestrator"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(recorded_orchestrator_name(path), name) << path;
}

TEST(ProcessMetadata, ReadingAnswersTheRecordOrSaysWhatIsWrong) {
  struct Case {
    std::optional<std::string> file;
    std::string error_prefix;  // empty: the record is read
  };
  // Unknown keys and the order of keys do not matter, but both fields must be there and `pid` must
  // be a string: 42 as a number is refused. Cut-off and empty text fail as parse errors too.
  const Case cases[] = {
      {std::nullopt, "Unable to read orchestrator metadata"},
      {R"({"pid":"42","name":"corvanta_orchestrator","more":[1]})", ""},
      {R"({"name":"corvanta_orchestrator","pid":"42"})", ""},
      {R"({"pid":42,"name":"corvanta_orchestrator"})", "Failed to parse metadata: "},
      {R"({"pid":"42"})", "Failed to parse metadata: "},
      {R"({"pid":"42","na)", "Failed to parse metadata: "},
      {"", "Failed to parse metadata: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("<no file>"));
    TempDir dir;
    RecordingAppHandle app(dir.path(), system_clock());
    if (c.file) write_text(app.paths().data / kProcessMetadataFile, *c.file);
    auto read = read_orchestrator_process_metadata(app);
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(read) << read.error().message();
      // The same two fields are expected for both readable files, so the additional "more" key
      // must have been dropped.
      EXPECT_EQ(*read, (nlohmann::json{{"pid", "42"}, {"name", "corvanta_orchestrator"}}));
    } else {
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().message().starts_with(c.error_prefix)) << read.error().message();
      // A missing file gives exactly this sentence with no detail added; parse errors carry
      // further text after their prefix.
      if (!c.file) {
        EXPECT_EQ(read.error().message(), c.error_prefix);
      }
    }
  }
}

TEST(ProcessMetadata, CommandWithoutADataFolderRejects) {
  TempDir dir;
  AppPaths paths = AppPaths::under(dir.path());
  // Clearing the path after `under` has filled in the others makes the data folder the single
  // unknown one.
  paths.data.clear();
  PathsApp app(paths);
  auto read = read_orchestrator_process_metadata(app);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "Unable to resolve App Data directory");
}

TEST(PackagedOrchestrator, StartsTheCopyInTheResourcesAfterPreparingTheKeyForIt) {
  TempDir dir;
  AppPaths paths = AppPaths::under(dir.path());
  paths.resources = resources_build_dir();
  PathsApp app(paths);
  std::vector<fs::path> prepared;
  log::Capture capture;
  // The callback gets the path about to be started. It runs while the log has no "Starting
  // orchestrator" line yet, which proves that the preparation comes first.
  auto child = spawn_locally_packaged_orchestrator(app, {{"FAKE_ORCH_PORTS", ""}}, [&](const fs::path& exe) {
    prepared.push_back(exe);
    EXPECT_FALSE(capture.contains("Starting orchestrator @")) << "the key is prepared before the spawn";
  });
  ASSERT_TRUE(child) << child.error().message();
  FakeGuard guard(std::move(*child));
  EXPECT_EQ(guard->executable(), packaged_orchestrator());
  // One entry means the callback ran exactly once, and for the same executable that was then
  // started.
  EXPECT_EQ(prepared, std::vector<fs::path>{packaged_orchestrator()});
  EXPECT_TRUE(capture.contains("Locally packaged binary is expected at: " + packaged_orchestrator().string()));
  EXPECT_EQ(read_text(paths.data / kProcessMetadataFile),
            R"({"pid":")" + std::to_string(guard.pid()) + R"(","name":"corvanta_orchestrator"})");
}

TEST(PackagedOrchestrator, MissingCopyOrResourceFolderIsAnError) {
  TempDir dir;
  RecordingAppHandle app(dir.path(), system_clock());  // its resource folder is empty
  auto missing = spawn_locally_packaged_orchestrator(app, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to spawn the orchestrator: No such file or directory (os error 2)");

  AppPaths paths = AppPaths::under(dir.path());
  // With the resource folder unknown there is no path to start, so this error differs from the one
  // for a missing copy.
  paths.resources.clear();
  PathsApp unresolved(paths);
  bool prepared = false;
  auto none = spawn_locally_packaged_orchestrator(unresolved, {}, [&](const fs::path&) { prepared = true; });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "Unable to find the locally-built orchestrator binary; it should have been in the bundled resources "
            "directory as `resources/orchestrator/corvanta_orchestrator`.");
  // The key is not prepared when no executable could be located.
  EXPECT_FALSE(prepared);
}

}  // namespace
}  // namespace corvanta::orchestrator
