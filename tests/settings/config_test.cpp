// The orchestrator settings file: its name and place, the default copy, the per-environment
// overrides, saving settings and the migrations, on real files below a temporary root.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/process_env.hpp"
#include "build_settings.hpp"
#include "orchestrator/config.hpp"
#include "orchestrator/env_file.hpp"
#include "support/recording_app_handle.hpp"
#include "support/replacement_witness.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::orchestrator {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::RecordingAppHandle;
using testing::TempDir;
using testing::write_text;

// Checks the path of settings from a default file in the resources to the user's file, through the
// migrations and back to disk. EnvironmentName sets the process-wide variable that picks the file
// name, so it must be in place before a load or save; App supplies fresh folders, and log::Capture
// collects what the code reports. A load that fails gives an empty map rather than an error, so
// the cases read the reason from the log, while saving and writing back return a result.
constexpr std::string_view kEnvVar = "NEXT_PUBLIC_PYTHON_ENVIRONMENT";

// Sets the environment name for one test and puts the old value back.
class EnvironmentName {
 public:
  // saved_ is filled in the initializer list, before apply() changes the variable; the other order
  // would save the test's own value. Pass nullopt to run with the variable unset, which differs
  // from setting it to an empty string.
  explicit EnvironmentName(std::optional<std::string> value) : saved_(process_env::get(kEnvVar)) { apply(value); }
  ~EnvironmentName() { apply(saved_); }

 private:
  static void apply(const std::optional<std::string>& value) {
    if (value) process_env::set(kEnvVar, *value);
    else process_env::unset(kEnvVar);
  }
  std::optional<std::string> saved_;
};

// An application below a temporary root whose resources hold the given default file and,
// optionally, the overrides for one environment.
struct App {
  // root must stay above app: members are initialized in declaration order, and app's initializer
  // reads root.path(). Destruction runs the other way, so the handle goes before its folder.
  TempDir root;
  RecordingAppHandle app{root.path(), system_clock()};

  fs::path resource(const std::string& name) const { return app.paths().resources / "configs/orchestrator" / name; }
  void default_file(const std::string& text) const { write_text(resource("orchestrator.cfg"), text); }
  fs::path settings_file(const std::string& name = "orchestrator.cfg") const { return app.paths().config / name; }
};

// Returns the bare messages of one log target, in order, for exact comparison. capture.contains()
// instead matches text in the formatted line, which is why cases that check the level search for a
// prefix such as [ERROR].
std::vector<std::string> config_lines(const log::Capture& capture) { return capture.messages(config_log_target); }

TEST(SettingsFileName, FollowsTheEnvironmentName) {
  struct Case {
    std::optional<std::string> variable;
    std::string environment;
    std::string file;
  };
  // An unset or empty variable and a byte that is not valid UTF-8 fall back to production. The
  // other names are taken as written, case included: staging gives orchestrator-staging.cfg, while
  // Production differs from production and gets a suffix of its own.
  const std::vector<Case> cases = {
      {std::nullopt, "production", "orchestrator.cfg"},
      {"", "production", "orchestrator.cfg"},
      {"\xff", "production", "orchestrator.cfg"},
      {"production", "production", "orchestrator.cfg"},
      {"staging", "staging", "orchestrator-staging.cfg"},
      {"Production", "Production", "orchestrator-Production.cfg"},
  };
  App a;
  for (const auto& c : cases) {
    EnvironmentName env(c.variable);
    EXPECT_EQ(build_environment(), c.environment) << c.file;
    EXPECT_EQ(get_config_filename(), c.file);
    EXPECT_EQ(get_config_file_path(a.app), a.app.paths().config / c.file);
  }
}

TEST(SettingsFileLoad, MissingFileIsCopiedFromTheResourcesIntoANewFolder) {
  EnvironmentName env(std::nullopt);
  App a;
  const std::string default_text = "# default\nIS_FRESH_INSTALL=true\nCACHE='a folder'\n";
  a.default_file(default_text);
  fs::remove_all(a.app.paths().config);
  const auto folder = a.app.paths().config.string();
  const auto path = a.settings_file().string();

  log::Capture capture;
  auto settings = load_orchestrator_config_file(a.app);
  EXPECT_EQ(settings, (SettingsMap{{"CACHE", "a folder"}, {"IS_FRESH_INSTALL", "true"}}));
  // The first copy keeps the comment and the quotes, so it is the default's own text and not a
  // file written again from the parsed map. The log below lists setting names without their
  // values.
  EXPECT_EQ(read_text(path), default_text);
  EXPECT_EQ(config_lines(capture), (std::vector<std::string>{
                                       "appConfigDir resolved to: " + folder,
                                       "Looking for existing orchestrator config file at " + path,
                                       "Existing orchestrator configuration was not found; copying default to " + path + "...",
                                       "Loaded config: [\"CACHE\", \"IS_FRESH_INSTALL\"]",
                                   }));

  // A file that exists is the user's: it is read as it stands, never copied over.
  write_text(path, "IS_FRESH_INSTALL=false\n");
  capture.clear();
  EXPECT_EQ(load_orchestrator_config_file(a.app), (SettingsMap{{"IS_FRESH_INSTALL", "false"}}));
  EXPECT_FALSE(capture.contains("copying default"));
}

TEST(SettingsFileLoad, ShippedDefaultsLoadAndMigrate) {
  App a;
  fs::copy(fs::path(CORVANTA_SOURCE_DIR) / "configs", a.app.paths().resources / "configs", fs::copy_options::recursive);
  {
    EnvironmentName env(std::nullopt);
    auto settings = load_orchestrator_config_file(a.app);
    EXPECT_EQ(settings, (SettingsMap{{"IS_FRESH_INSTALL", "true"}}));
    // The shipped file has no CONFIG_VERSION, which reads as 0, so the whole table of migrations
    // runs and ends at 20.
    EXPECT_EQ(read_config_version(settings), 0);
    auto migrated = migrate_config(settings, read_config_version(settings));
    EXPECT_EQ(migrated.at("CONFIG_VERSION"), "20");
    EXPECT_EQ(migrated.at("IS_FRESH_INSTALL"), "true");
  }
  {
    // Staging has a settings file of its own, so this load starts again from the shipped default
    // even though the first block has already created the production file.
    EnvironmentName env("staging");
    log::Capture capture;
    auto settings = load_orchestrator_config_file(a.app);
    EXPECT_EQ(settings, (SettingsMap{{"CORVANTA_ENVIRONMENT", "staging"}, {"IS_FRESH_INSTALL", "true"}}));
    EXPECT_TRUE(capture.contains("Applied orchestrator config overrides from "));
  }
}

TEST(SettingsFileLoad, OverridesAreMergedOnEveryLoadOutsideProduction) {
  App a;
  a.default_file("A=base\nB=base\n");
  write_text(a.resource("orchestrator-staging.cfg"), "B=override\nC='new value'\n");
  const auto staging_file = a.settings_file("orchestrator-staging.cfg");
  const auto overrides = a.resource("orchestrator-staging.cfg").string();

  EnvironmentName env("staging");
  log::Capture capture;
  // Created from the production default, then merged and written in the sorted form.
  EXPECT_EQ(load_orchestrator_config_file(a.app), (SettingsMap{{"A", "base"}, {"B", "override"}, {"C", "new value"}}));
  EXPECT_EQ(read_text(staging_file), "A=base\nB=override\nC='new value'\n");
  EXPECT_TRUE(capture.contains("Applied orchestrator config overrides from " + overrides));

  // The user's own values survive where the overrides say nothing, and lose where they do.
  write_text(staging_file, "A=user\nB=user\nD=user\n");
  // The overrides are applied again to the edited file: B goes back to override and C, missing
  // from the edit, returns, while A and D are not in the overrides and keep the user's values.
  EXPECT_EQ(load_orchestrator_config_file(a.app),
            (SettingsMap{{"A", "user"}, {"B", "override"}, {"C", "new value"}, {"D", "user"}}));
  EXPECT_FALSE(fs::exists(a.settings_file()));
}

TEST(SettingsFileLoad, ProductionNeverMerges) {
  EnvironmentName env("production");
  App a;
  a.default_file("B=base\n");
  // An overrides file with the matching name is present, so the unchanged B shows that production
  // skips the merge rather than finding nothing to merge.
  write_text(a.resource("orchestrator-production.cfg"), "B=override\n");
  log::Capture capture;
  EXPECT_EQ(load_orchestrator_config_file(a.app), (SettingsMap{{"B", "base"}}));
  EXPECT_FALSE(capture.contains("overrides"));
}

TEST(SettingsFileLoad, MissingOrUnreadableOverridesLeaveTheFileAsItWas) {
  EnvironmentName env("staging");
  App a;
  a.default_file("A=1\n");
  log::Capture capture;
  EXPECT_EQ(load_orchestrator_config_file(a.app), (SettingsMap{{"A", "1"}}));
  EXPECT_TRUE(capture.contains(
      "[INFO][desktop::orchestrator::config] No bundled config overrides at configs/orchestrator/orchestrator-staging.cfg"
      " — using base config unchanged"));

  fs::create_directories(a.resource("orchestrator-staging.cfg"));  // there, but not a readable file
  capture.clear();
  EXPECT_EQ(load_orchestrator_config_file(a.app), (SettingsMap{{"A", "1"}}));
  // A path that exists but cannot be read is logged as an error, while the missing one above is
  // logged as information; either way the load goes on with the base file.
  EXPECT_TRUE(capture.contains("[ERROR][desktop::orchestrator::config] Unable to read config for override merge; "
                               "leaving base config as-is (" +
                               a.resource("orchestrator-staging.cfg").string() + ")"));
  EXPECT_EQ(read_text(a.settings_file("orchestrator-staging.cfg")), "A=1\n");
}

TEST(SettingsFileLoad, FailuresAreLoggedAndGiveAnEmptyMap) {
  EnvironmentName env(std::nullopt);
  {
    // No default in the resources: the copy fails, the read fails.
    App a;
    log::Capture capture;
    EXPECT_TRUE(load_orchestrator_config_file(a.app).empty());
    EXPECT_TRUE(capture.contains("[ERROR][desktop::orchestrator::config] Unable to copy default orchestrator config: "));
    auto lines = config_lines(capture);
    // Guards the index below: size() - 2 is unsigned and would wrap round with fewer than two
    // lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Encountered error when loading orchestrator config (" + a.settings_file().string() +
                                           "): unable to open file at " + a.settings_file().string() +
                                           ": No such file or directory");
    EXPECT_EQ(lines.back(), "Unable to load config from file, defaulting to empty config.");
  }
  {
    // The settings file is a folder: it exists, so nothing is copied, and it cannot be read.
    App a;
    a.default_file("A=1\n");
    fs::create_directories(a.settings_file());
    log::Capture capture;
    EXPECT_TRUE(load_orchestrator_config_file(a.app).empty());
    EXPECT_FALSE(capture.contains("copying default"));
    EXPECT_TRUE(capture.contains("[WARN][desktop::orchestrator::config] Unable to load config from file, defaulting to empty config."));
  }
  {
    // The configuration folder cannot be created (a file stands where its parent should be).
    TempDir root;
    write_text(root / "blocker", "");
    AppPaths paths = AppPaths::under(root.path());
    // A folder cannot be made below a regular file, so creating blocker/config fails. The path has
    // to change before the handle is built, which is why App is not used here.
    paths.config = root / "blocker" / "config";
    struct Handle final : AppHandle {
      using AppHandle::AppHandle;
      void emit(std::string_view, const nlohmann::ordered_json&) override {}
      void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
      void exit(int) override {}
      void restart() override {}
    } app(paths, system_clock(), nullptr);
    log::Capture capture;
    EXPECT_TRUE(load_orchestrator_config_file(app).empty());
    EXPECT_TRUE(capture.contains("[ERROR][desktop::orchestrator::config] Unable to create config directory: "));
  }
}

// A handle whose configuration folder is not known.
struct NoConfigFolder final : AppHandle {
  explicit NoConfigFolder(const fs::path& root) : AppHandle(paths_for(root), system_clock(), nullptr) {}
  // Static because it runs inside the constructor's initializer list, before the AppHandle base
  // exists. Clearing config leaves an empty path, which the code under test treats as an unknown
  // folder.
  static AppPaths paths_for(const fs::path& root) {
    AppPaths p = AppPaths::under(root);
    p.config.clear();
    return p;
  }
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
  void exit(int) override {}
  void restart() override {}
};

TEST(SettingsFileLoad, UnknownConfigurationFolder) {
  TempDir root;
  NoConfigFolder app(root.path());
  log::Capture capture;
  EXPECT_FALSE(get_config_file_path(app));
  EXPECT_TRUE(load_orchestrator_config_file(app).empty());
  EXPECT_TRUE(capture.contains("[ERROR][desktop::orchestrator::config] Unable to locate app config directory: "));
  auto r = persist_orchestrator_settings(app, {{"A", "1"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Could not resolve the orchestrator configuration path.");
  capture.clear();
  // Unlike persist_orchestrator_settings, which returns an error for the same unknown folder, this
  // call reports success and logs nothing. A caller cannot take success as proof that a file was
  // written.
  EXPECT_TRUE(write_back_settings_map(app, {{"A", "1"}}));
  EXPECT_TRUE(config_lines(capture).empty());
}

TEST(PersistSettings, StoresGivenSettingsAndKeepsTheRest) {
  EnvironmentName env(std::nullopt);
  App a;
  a.default_file("");
  write_text(a.settings_file(), "B=\"2\"\nA='1'\nSPACED = x\n");
  ASSERT_TRUE(persist_orchestrator_settings(a.app, {}));
  // Even with no settings given, the file is read and written again: names come out sorted and
  // quotes go where they are not needed. For SPACED the text up to the equals sign is the name,
  // trailing space included, and the value keeps its leading space, so it is quoted.
  EXPECT_EQ(read_text(a.settings_file()), "A=1\nB=2\nSPACED =' x'\n");

  ASSERT_TRUE(persist_orchestrator_settings(a.app, {{"B", "two words"}, {"proxy_url", "http://h:1"}}));
  EXPECT_EQ(read_text(a.settings_file()), "A=1\nB='two words'\nSPACED =' x'\nproxy_url=http://h:1\n");
}

TEST(PersistSettings, ReadersSeeTheOldFileOrTheNewOneNeverAPart) {
  EnvironmentName env(std::nullopt);
  App a;
  a.default_file("A=1\n");
  (void)load_orchestrator_config_file(a.app);
  const std::string padding(20000, 'p');
  ASSERT_TRUE(persist_orchestrator_settings(a.app, {{"B", "0"}, {"PADDING", padding}}));
  const auto before = read_text(a.settings_file());
  const std::string after = "A=1\nB=1\nPADDING=" + padding + "\n";
  auto seen = testing::witness_replacement(a.settings_file(), {before, after}, [&] {
    // Even turns write 1 and odd turns 0, so the content alternates between after and before; the
    // last turn, i = 99, writes 0 and leaves the file equal to before.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(persist_orchestrator_settings(a.app, {{"B", i % 2 ? "0" : "1"}}));
  });
  EXPECT_EQ(seen.held_after, before) << "the settings file was rewritten in place";
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list; the cut at 40 characters keeps most of the padding out of the message.
  EXPECT_TRUE(seen.torn.empty()) << seen.torn.front().substr(0, 40);
  EXPECT_EQ(read_text(a.settings_file()), before);
}

TEST(PersistSettings, ErrorsNameThePathAndLeaveTheFile) {
  EnvironmentName env(std::nullopt);
  App a;
  a.default_file("A=1\n");
  const auto path = a.settings_file().string();
  (void)load_orchestrator_config_file(a.app);

  // Written as given, this name would become two lines in the file, the second setting PROXY_URL.
  // It is refused before the file changes, and the message shows the break escaped.
  auto bad = persist_orchestrator_settings(a.app, {{"B\nPROXY_URL", "http://elsewhere"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Unable to write the orchestrator config at " + path + ": unable to write file at " + path +
                                    ": the setting name \"B\\nPROXY_URL\" contains a line break");
  EXPECT_EQ(read_text(path), "A=1\n");

  // The file has to go first, since create_directories cannot make a folder where a file stands.
  // Saving reads the old settings before it merges, so it stops at the read and does not treat
  // them as empty.
  fs::remove(path);
  fs::create_directories(path);
  auto unreadable = persist_orchestrator_settings(a.app, {{"A", "2"}});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(),
            "Unable to read the orchestrator config at " + path + ": unable to open file at " + path + ": Is a directory");
}

TEST(ConfigVersion, ReadsAnUnsigned16BitNumberOrZero) {
  // The range ends at 65535; 65536 gives 0 and does not stop at the limit. One leading plus and
  // leading zeros are accepted, while a minus sign, a second plus, spaces and trailing letters
  // make the whole text count as 0, the same as a missing version.
  const std::vector<std::pair<std::string, int>> cases = {
      {"0", 0},   {"7", 7},     {"+7", 7},  {"007", 7}, {"65535", 65535}, {"65536", 0}, {"70000", 0},
      {"-1", 0},  {"abc", 0},   {"", 0},    {" 7", 0},  {"7 ", 0},         {"+", 0},     {"++7", 0},
      {"7a", 0},  {"99999999999999999999", 0},
  };
  for (const auto& [text, version] : cases) EXPECT_EQ(parse_config_version(text), version) << text;
  EXPECT_EQ(read_config_version({}), 0);
  EXPECT_EQ(read_config_version({{"CONFIG_VERSION", "12"}}), 12);
}

// Every line the migrations log from version 0 on, each with the version whose migration logs
// it, for a file that holds HTTP_PROXY and ORCHESTRATOR_ENABLE_ASK_AI but not HTTPS_PROXY.
std::vector<std::pair<int, std::string>> all_migration_lines() {
  // Taken from the build settings so the expected lines follow the build, as the patient API
  // values below do. The client token lines in versions 13 and 18 carry just the name, with no
  // value.
  const std::string site(build::dd_site);
  return {
      {1, "Applying migration: Add `CONFIG_VERSION` to config."},
      {1, "Setting first CONFIG_VERSION"},
      {2, "Applying migration: Add `CUBLAS_WORKSPACE_CONFIG` to config to handle cuBLAS deterministic run issues."},
      {2, "Setting config option CUBLAS_WORKSPACE_CONFIG=:4096:8"},
      {3, "Applying migration: Add `CORVANTA_TASK_BATCH_SIZE` to config to lower memory footprint of tasks."},
      {3, "Setting config option CORVANTA_TASK_BATCH_SIZE=16"},
      {4, "Applying migration: Turn off CORVANTA_USE_MPS temporarily."},
      {4, "Setting config option CORVANTA_USE_MPS=false"},
      {5, "Applying migration: Turn on file multiprocessing feature flag."},
      {5, "Setting config option CORVANTA_FILE_MULTIPROCESSING_ENABLED=true"},
      {6, "Applying migration: Turn off file multiprocessing feature flag by default"},
      {6, "Setting config option CORVANTA_FILE_MULTIPROCESSING_ENABLED=false"},
      {7, "Applying migration: Set PREFECT_API_URL=http://127.0.0.1:29211/api"},
      {7, "Setting config option PREFECT_API_URL=http://127.0.0.1:29211/api"},
      {8, "Applying migration: Set test run and resilience config options"},
      {8, "Setting config option CORVANTA_TEST_RUN_NUMBER_OF_FILES=1"},
      {8, "Setting config option CORVANTA_ENABLE_BATCH_RESILIENCE=false"},
      {8, "Setting config option CORVANTA_INDIVIDUAL_FILE_RETRY_ENABLED=false"},
      {9, "Applying migration: Turn on resilience options"},
      {9, "Setting config option CORVANTA_ENABLE_BATCH_RESILIENCE=true"},
      {9, "Setting config option CORVANTA_INDIVIDUAL_FILE_RETRY_ENABLED=true"},
      {10, "Applying migration: Set Heidelberg DoB bug fix to enabled by default"},
      {10, "Setting config option VISTRELLE_HEIDELBERG_DATE_FIX=true"},
      {11, "Applying migration: Add defaults for network drive robustness and max consecutive batch failures"},
      {11, "Setting config option CORVANTA_NETWORK_DRIVE_ROBUSTNESS=false"},
      {11, "Setting config option CORVANTA_MAX_CONSECUTIVE_BATCH_FAILURES=5"},
      {12, "Applying migration: Add `MAX_TASK_BATCH_SIZE` to config to allow larger batches when grouping."},
      {12, "Setting config option MAX_TASK_BATCH_SIZE=32"},
      {13, "Applying migration: Add defaults for skipped file telemetry"},
      {13, "Setting config option CORVANTA_ENABLE_SKIPPED_FILE_TELEMETRY=false"},
      {13, "Setting config option CORVANTA_DD_CLIENT_TOKEN"},
      {13, "Setting config option CORVANTA_DD_SITE=" + site},
      {14, "Applying migration: Add default for follow symlinks in scantree"},
      {14, "Setting config option CORVANTA_FOLLOW_SYMLINKS_IN_SCANTREE=false"},
      {15, "Applying migration: Remove HTTP_PROXY and HTTPS_PROXY from persisted config if present"},
      {15, "Removed HTTP_PROXY from orchestrator config file"},
      {16, "Applying migration: Previously added the Ask AI feature flag, since removed (see version 19)"},
      {17, "Applying migration: Add patient API config"},
      {17, "Setting config option CORVANTA_PATIENT_API_SERVER_ENABLED=true"},
      {17, "Setting config option CORVANTA_PATIENT_API_SERVER_PORT=29220"},
      {17, "Setting config option CORVANTA_PATIENT_API_ALLOWED_ORIGINS=" + std::string(build::patient_api_allowed_origins)},
      {17, "Setting config option CORVANTA_PATIENT_API_JWT_ISSUER=" + std::string(build::patient_api_jwt_issuer)},
      {17, "Setting config option CORVANTA_PATIENT_API_JWT_AUDIENCE=" + std::string(build::patient_api_jwt_audience)},
      {17, "Setting config option CORVANTA_PATIENT_API_JWKS_URI=" + std::string(build::patient_api_jwks_uri)},
      {18, "Applying migration: Rotate Datadog client token"},
      {18, "Setting config option CORVANTA_DD_CLIENT_TOKEN"},
      {18, "Setting config option CORVANTA_DD_SITE=" + site},
      {19, "Applying migration: Remove the Ask AI feature flag from persisted config"},
      {19, "Removed ORCHESTRATOR_ENABLE_ASK_AI from orchestrator config file"},
      {20, "Applying migration: Start the orchestrator again after it stops"},
      {20, "Setting config option AUTO_RELAUNCH_ORCHESTRATOR=true"},
  };
}

TEST(Migrations, FilesAtEachVersionEndAtTheRightVersionWithTheirLogLines) {
  struct Case {
    std::optional<std::string> stored;  // CONFIG_VERSION in the file (none: absent)
    int read_as;
    std::string final_version;
  };
  // Unreadable versions count as 0 and run the whole table. A file at 14 runs 15 to 20; one at 25
  // is newer than the table and keeps its number.
  const std::vector<Case> cases = {
      {std::nullopt, 0, "20"}, {"0", 0, "20"},  {"abc", 0, "20"}, {"70000", 0, "20"}, {"-3", 0, "20"},
      {"", 0, "20"},           {"7", 7, "20"},  {"+7", 7, "20"},  {"14", 14, "20"},   {"19", 19, "20"},
      {"20", 20, "20"},        {"25", 25, "25"},
  };
  EnvironmentName env(std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    App a;
    a.default_file("");
    // These values show which migrations ran: 3 sets the batch size to 16, 15 removes HTTP_PROXY,
    // 19 removes the Ask AI flag, 20 sets AUTO_RELAUNCH_ORCHESTRATOR to true, and USER_SETTING
    // must come through untouched.
    std::string text =
        "CORVANTA_TASK_BATCH_SIZE=64\nAUTO_RELAUNCH_ORCHESTRATOR=false\nHTTP_PROXY=http://old:1\n"
        "ORCHESTRATOR_ENABLE_ASK_AI=true\nUSER_SETTING=kept\n";
    if (c.stored) text += "CONFIG_VERSION=\"" + *c.stored + "\"\n";
    write_text(a.settings_file(), text);

    auto settings = load_orchestrator_config_file(a.app);
    const auto before = settings;
    ASSERT_EQ(read_config_version(settings), c.read_as);
    log::Capture capture;
    auto migrated = migrate_config(settings, read_config_version(settings));

    std::vector<std::string> expected;
    // For a file read as 19 this keeps the lines of version 20 alone, two of them; for 20 and
    // above the expected list is empty.
    for (const auto& [version, line] : all_migration_lines())
      if (version > c.read_as) expected.push_back(line);
    EXPECT_EQ(config_lines(capture), expected);

    // No migration is newer than the file, so the map must come back unchanged, CONFIG_VERSION
    // included; the checks below are about files that were migrated.
    if (c.read_as >= 20) {
      EXPECT_EQ(migrated, before);
      continue;
    }
    EXPECT_EQ(migrated.at("CONFIG_VERSION"), c.final_version);
    EXPECT_EQ(migrated.at("USER_SETTING"), "kept");
    EXPECT_EQ(migrated.at("AUTO_RELAUNCH_ORCHESTRATOR"), "true");
    // Migrations above the file's version change it; those at or below leave the user's values.
    EXPECT_EQ(migrated.at("CORVANTA_TASK_BATCH_SIZE"), c.read_as >= 3 ? "64" : "16");
    EXPECT_EQ(migrated.contains("CUBLAS_WORKSPACE_CONFIG"), c.read_as < 2);
    EXPECT_EQ(migrated.contains("HTTP_PROXY"), c.read_as >= 15);
    // contains() has to come before operator[] for the same name, since operator[] adds an empty
    // entry when the name is missing. That added entry is what the empty string in the next check
    // matches.
    EXPECT_EQ(migrated.contains("CORVANTA_PATIENT_API_SERVER_PORT"), c.read_as < 17);
    EXPECT_EQ(migrated["CORVANTA_PATIENT_API_SERVER_PORT"], c.read_as < 17 ? "29220" : "");
    // Versions 13 and 18 both set the token, so a file at 14 skips the first and still gets the
    // rotated one from the second.
    EXPECT_EQ(migrated.contains("CORVANTA_DD_CLIENT_TOKEN"), c.read_as < 18);
    EXPECT_EQ(migrated["CORVANTA_DD_CLIENT_TOKEN"], c.read_as < 18 ? build::dd_client_token_rotated : "");
    EXPECT_EQ(migrated.contains("ORCHESTRATOR_ENABLE_ASK_AI"), c.read_as >= 19);
  }
}

TEST(Migrations, TableIsInAscendingOrderEndingAtTheCurrentVersion) {
  auto table = migrations();
  ASSERT_FALSE(table.empty());
  // Strictly less also rules out two migrations with the same version. A new migration has to
  // raise the number below and the final versions expected in the other cases.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].version, table[i].version);
  EXPECT_EQ(current_config_version(), 20);
}

TEST(Migrations, ClientTokensNeverReachTheLog) {
  EnvironmentName env(std::nullopt);
  App a;
  a.default_file("IS_FRESH_INSTALL=true\n");
  log::Capture capture;
  auto settings = load_orchestrator_config_file(a.app);
  auto migrated = migrate_config(settings, read_config_version(settings));
  // Makes sure the rotated token is in the map; without it the search through the log would pass
  // with nothing to find.
  ASSERT_EQ(migrated.at("CORVANTA_DD_CLIENT_TOKEN"), build::dd_client_token_rotated);
  ASSERT_TRUE(write_back_settings_map(a.app, migrated));
  // Sends the original token through a save and the next load as well, so both tokens pass through
  // the code that logs.
  ASSERT_TRUE(persist_orchestrator_settings(a.app, {{"CORVANTA_DD_CLIENT_TOKEN", std::string(build::dd_client_token_original)}}));
  (void)load_orchestrator_config_file(a.app);
  ASSERT_FALSE(capture.records().empty());
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.line.find(build::dd_client_token_original), std::string::npos) << record.line;
    EXPECT_EQ(record.line.find(build::dd_client_token_rotated), std::string::npos) << record.line;
  }
}

TEST(WriteBack, WritesTheSettingsMapFormThatLoadsBackUnchanged) {
  EnvironmentName env(std::nullopt);
  App a;
  a.default_file("");
  // The values cover what the written form must protect: single and double quotes, a dollar sign,
  // a line break and an empty value. The URL holds a user name and password, and the exact log
  // check below allows just the file's path.
  const SettingsMap settings = {{"CONFIG_VERSION", "20"}, {"PROXY_URL", "http://u:p@h:8080"},
                                {"QUOTED", "it's \"x\" $HOME\n"}, {"EMPTY", ""}};
  log::Capture capture;
  ASSERT_TRUE(write_back_settings_map(a.app, settings));
  EXPECT_EQ(config_lines(capture),
            (std::vector<std::string>{"Updating orchestrator configuration file at " + a.settings_file().string()}));
  const std::string written = read_text(a.settings_file());
  EXPECT_NE(written.find("QUOTED=\"it's \\\"x\\\" \\$HOME\\n\""), std::string::npos) << written;
  EXPECT_EQ(load_orchestrator_config_file(a.app), settings);

  capture.clear();
  // A space inside the name makes the map fail to serialize. The error is the one line logged,
  // without the message about updating the file, and the old text stays in place.
  auto r = write_back_settings_map(a.app, {{"BAD NAME", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(config_lines(capture), (std::vector<std::string>{"Unable to serialize orchestrator config: Syntax error"}));
  EXPECT_EQ(read_text(a.settings_file()), written);
}

}  // namespace
}  // namespace corvanta::orchestrator
