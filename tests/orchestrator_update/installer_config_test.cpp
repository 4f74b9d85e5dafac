// The installer settings file corvanta.ini: the four keys by exact name, the flag rule, and every
// road to the empty configuration (no resource folder, no file, not UTF-8, unparsable), with the
// lines each logs; the orchestrator base folder it may move.
#include "orchestrator_update/installer_config.hpp"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/app_handle.hpp"
#include "base/log.hpp"
#include "orchestrator_update/install_folders.hpp"
#include "orchestrator_update/update_path.hpp"
#include "bare_app.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using corvanta::testing::BareApp;
using corvanta::testing::RecordingAppHandle;
using corvanta::testing::TempDir;
using corvanta::testing::VirtualClock;
using corvanta::testing::write_text;

// A name for the log target, so that the checks below filter out lines logged under other targets.
constexpr auto T = installer_config_log_target;

// The values are handed over by position, and the four fields take the same type. A changed field
// order in InstallerConfig would still compile here and mix the values up.
InstallerConfig config(std::optional<std::string> disable, std::optional<std::string> enable,
                       std::optional<std::string> feed, std::optional<std::string> path) {
  return InstallerConfig{std::move(disable), std::move(enable), std::move(feed), std::move(path)};
}

TEST(InstallerConfigText, ReadsTheFourKeysByTheirExactNames) {
  struct Case {
    const char* name;
    std::string text;
    InstallerConfig expected;
  };
  // The expected values show what the parser trims and what it keeps. ` =  Candidate ` becomes
  // `Candidate`: the blanks go, the letter case stays, and making sense of it is left to
  // FeedChannel::from_ini. A key with nothing after the `=` gives an empty string, which differs
  // from an absent key, and the `\r` of a Windows line break does not end up in the value.
  const Case cases[] = {
      {"empty file", "", {}},
      {"all four, blanks around the values",
       "DisableAutoUpdates = 1\nEnableOrchestratorUpdates=true\nOrchestratorFeed =  Candidate \n"
       "CustomOrchestratorPath = D:\\Corvanta\\orchestrator\n",
       config("1", "true", "Candidate", "D:\\Corvanta\\orchestrator")},
      {"a key in another letter case is not the key", "enableorchestratorupdates=1\nDISABLEAUTOUPDATES=1\n", {}},
      {"other keys, comments and a line break style of Windows",
       "; written by the installer\r\n# another comment\r\nInstallDate=2026-01-01\r\nDisableAutoUpdates=yes\r\n",
       config("yes", std::nullopt, std::nullopt, std::nullopt)},
      {"an empty value is present", "DisableAutoUpdates=\n", config("", std::nullopt, std::nullopt, std::nullopt)},
      {"only the top level is read", "OrchestratorFeed=production\n[Updates]\nDisableAutoUpdates=1\n",
       config(std::nullopt, std::nullopt, "production", std::nullopt)},
      {"an unknown key given twice does not matter", "Other=1\nOther=2\nOrchestratorFeed=candidate\n",
       config(std::nullopt, std::nullopt, "candidate", std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_installer_config(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(InstallerConfigText, BrokenFilesAreErrors) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"a key given twice", "EnableOrchestratorUpdates=1\nDisableAutoUpdates=1\nEnableOrchestratorUpdates=0\n",
       "duplicate key `EnableOrchestratorUpdates`"},
      {"a line that is no key and value", "DisableAutoUpdates=1\njust words\n", "syntax error on line 2"},
      {"a NUL inside", std::string("DisableAutoUpdates=1\n") + '\0' + "OrchestratorFeed=candidate\n",
       "the file holds a NUL character"},
      // The reader's lines are bounded; a longer one is an error, never a value cut short.
      {"a line longer than the reader takes", "CustomOrchestratorPath=/" + std::string(400, 'p') + "\n",
       "syntax error on line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_installer_config(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

TEST(InstallerConfigFlag, OnlyBlankZeroAndFalseCountAsNotSet) {
  // Blanks around the value are dropped and letter case is ignored, and then the whole text has to
  // match. So " 0 " is not set, while "00" and "false!" are. Words such as "no" and "off" count as
  // set too, since the rule knows no other way to say no.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false},     {"  \t", false}, {"0", false},   {" 0 ", false},
      {"false", false},      {"FALSE", false}, {" FaLsE ", false}, {"1", true}, {"true", true},
      {"yes", true},         {"no", true},     {"off", true},   {"00", true},  {"false!", true},
  };
  // The value is read for the failure text only when there is one, as reading an empty optional is
  // undefined.
  for (const auto& [value, set] : cases) EXPECT_EQ(is_flag_set(value), set) << (value ? "\"" + *value + "\"" : "absent");
}

class InstallerConfigFile : public ::testing::Test {
 protected:
  // Asks the app for the resource folder, the same place the code under test looks in, so the
  // tests do not repeat the folder layout.
  fs::path ini() const { return app.paths().resources / "corvanta.ini"; }

  TempDir root;
  VirtualClock clock;
  // Built from `root` and `clock`, so it has to stay declared below them: members are built in the
  // order of declaration and destroyed in reverse.
  RecordingAppHandle app{root.path(), clock};
  log::Capture logs;
};

TEST_F(InstallerConfigFile, AMissingFileIsTheEmptyConfigurationAndNamesThePath) {
  EXPECT_EQ(read_installer_config(app), InstallerConfig{});
  // The path is logged before the file is opened, so the log names the place even when nothing is
  // there.
  EXPECT_THAT(logs.messages(T), ElementsAre("Looking for installer config at: " + ini().string(),
                                            "Could not read " + ini().string() + ": No such file or directory"));
  // An installation without the file is a normal case, so its absence is logged at debug and not
  // as a warning.
  EXPECT_EQ(logs.records()[1].level, log::Level::debug);
  EXPECT_FALSE(is_auto_update_disabled_command(app));
}

TEST_F(InstallerConfigFile, EveryQuestionReadsTheFileAgain) {
  write_text(ini(), "DisableAutoUpdates = yes\n");
  EXPECT_TRUE(is_auto_update_disabled_command(app));
  // One question gives exactly these two lines, which shows that the file is read once for it.
  EXPECT_THAT(logs.messages(T), ElementsAre("Looking for installer config at: " + ini().string(),
                                            "Loaded installer config from: " + ini().string()));
  write_text(ini(), "DisableAutoUpdates = FALSE \n");
  EXPECT_FALSE(is_auto_update_disabled_command(app)) << "nothing is cached";
}

TEST_F(InstallerConfigFile, TheFlagOfTheCommandFollowsTheFile) {
  const std::pair<std::string, bool> cases[] = {
      {"DisableAutoUpdates=  FALSE  \n", false}, {"DisableAutoUpdates=0\n", false},
      {"DisableAutoUpdates=false\n", false},     {"DisableAutoUpdates=\n", false},
      {"DisableAutoUpdates=yes\n", true},        {"DisableAutoUpdates=1\n", true},
      {"disableautoupdates=1\n", false},         {"EnableOrchestratorUpdates=1\n", false},
  };
  for (const auto& [text, disabled] : cases) {
    write_text(ini(), text);
    EXPECT_EQ(is_auto_update_disabled_command(app), disabled) << text;
  }
}

TEST_F(InstallerConfigFile, UnreadableAndUnparsableFilesGiveTheEmptyConfiguration) {
  // The two values are the same, and the key still counts as a duplicate. The feed line is valid
  // by itself but is dropped too: a file that does not parse gives none of its values.
  write_text(ini(), "DisableAutoUpdates=1\nDisableAutoUpdates=1\nOrchestratorFeed=candidate\n");
  EXPECT_EQ(read_installer_config(app), InstallerConfig{});
  EXPECT_EQ(logs.messages(T).back(), "Could not parse installer config: duplicate key `DisableAutoUpdates`");
  EXPECT_EQ(logs.records().back().level, log::Level::warn);

  logs.clear();
  // The bytes 0xFF and 0xFE occur nowhere in UTF-8. The text is checked as part of reading, so the
  // line says "Could not read" and not "Could not parse".
  write_text(ini(), "DisableAutoUpdates=\xff\xfe\n");
  EXPECT_EQ(read_installer_config(app), InstallerConfig{});
  EXPECT_EQ(logs.messages(T).back(), "Could not read " + ini().string() + ": stream did not contain valid UTF-8");

  logs.clear();
  // The file has to go first, because a folder cannot be made at a path that a file holds.
  fs::remove(ini());
  fs::create_directories(ini());
  EXPECT_EQ(read_installer_config(app), InstallerConfig{}) << "a folder where the file should be";
  EXPECT_EQ(logs.records().back().level, log::Level::debug);
}

TEST_F(InstallerConfigFile, NoResourceFolderIsLoggedAndGivesTheEmptyConfiguration) {
  // This app knows no resource folder, so there is no path to look at. That is logged as a
  // warning, unlike a missing file, and the question is still answered.
  BareApp bare(clock);
  EXPECT_EQ(read_installer_config(bare), InstallerConfig{});
  EXPECT_FALSE(is_auto_update_disabled_command(bare));
  ASSERT_FALSE(logs.records().empty());
  EXPECT_EQ(logs.records()[0].level, log::Level::warn);
  EXPECT_EQ(logs.records()[0].message, "Could not resolve resource_dir: no resource folder is known");
}

TEST_F(InstallerConfigFile, TheBaseFolderIsTheDataFolderUnlessACustomPathIsGiven) {
  auto base = get_orchestrator_directory(app);
  ASSERT_TRUE(base) << base.error().message();
  // With no file at all the answer is the app's data folder, and the log says which folder was
  // taken and why.
  EXPECT_EQ(*base, app.paths().data);
  EXPECT_EQ(logs.messages(install_folders_log_target),
            std::vector<std::string>{"No custom orchestrator path in corvanta.ini. Using default orchestrator base dir: " +
                                     app.paths().data.string()});

  logs.clear();
  // The blank inside the path has to survive: only the blanks at the two ends are dropped, so
  // "/srv/corvanta base" stays one folder name.
  write_text(ini(), "CustomOrchestratorPath =  /srv/corvanta base \t\n");
  base = get_orchestrator_directory(app);
  ASSERT_TRUE(base);
  EXPECT_EQ(*base, "/srv/corvanta base") << "trimmed at both ends, used as it stands";
  EXPECT_EQ(logs.messages(install_folders_log_target),
            std::vector<std::string>{"Loaded custom orchestrator directory from corvanta.ini: /srv/corvanta base"});

  write_text(ini(), "CustomOrchestratorPath =   \n");
  EXPECT_EQ(get_orchestrator_directory(app).value(), app.paths().data)
      << "a blank value names no folder: the working directory is never the base";

  BareApp bare(clock);
  // The data folder is itself the fallback, so when the app has none there is nothing left to fall
  // back on and the caller gets an error.
  EXPECT_EQ(get_orchestrator_directory(bare).error().message(), "Could not get app data dir");
}

TEST_F(InstallerConfigFile, ARelativeCustomPathIsRefusedAndTheDataFolderUsed) {
  struct Case {
    const char* value;
    TargetOs os;
    bool used;
  };
  // The same text can be used on one system and refused on another. "D:\\Corvanta" starts with a
  // drive and a separator, which makes it absolute for Windows, while for Linux it is a relative
  // name. "D:Corvanta" lacks the separator and "\\Corvanta" lacks the drive, so each still depends
  // on a working folder or drive.
  const Case cases[] = {
      {"orchestrator", TargetOs::Linux, false},
      {"./corvanta", TargetOs::MacOs, false},
      {"../corvanta", TargetOs::Windows, false},
      {"D:\\Corvanta", TargetOs::Linux, false},  // a Windows path means nothing on another road
      {"D:\\Corvanta", TargetOs::Windows, true},
      {"D:/Corvanta", TargetOs::Windows, true},
      {"\\\\server\\share\\corvanta", TargetOs::Windows, true},
      {"D:Corvanta", TargetOs::Windows, false},  // relative to the drive's working folder
      {"\\Corvanta", TargetOs::Windows, false},  // relative to the working drive
      {"/srv/corvanta", TargetOs::Windows, true},  // absolute on the host that runs the road
      {"/srv/corvanta", TargetOs::Linux, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    logs.clear();
    write_text(ini(), std::string("CustomOrchestratorPath = ") + c.value + "\n");
    // The system is passed in, so the rules for Windows paths are tested on whatever host runs the
    // test.
    auto base = get_orchestrator_directory(app, c.os);
    // A refused path is no error: the call still succeeds and gives the data folder.
    ASSERT_TRUE(base) << base.error().message();
    const auto messages = logs.messages(install_folders_log_target);
    // Each question logs one line for this target, either the path that was loaded or the one that
    // was ignored.
    ASSERT_EQ(messages.size(), 1u);
    if (c.used) {
      EXPECT_EQ(*base, fs::path(c.value));
      EXPECT_EQ(messages[0], std::string("Loaded custom orchestrator directory from corvanta.ini: ") + c.value);
    } else {
      EXPECT_EQ(*base, app.paths().data) << "never a folder below the working folder";
      EXPECT_EQ(logs.records().back().level, log::Level::warn);
      EXPECT_EQ(messages[0], "Ignoring the relative CustomOrchestratorPath " + quoted_text(c.value) +
                                 " in corvanta.ini. Using default orchestrator base dir: " + app.paths().data.string());
    }
  }
}

TEST_F(InstallerConfigFile, TheOrchestratorUpdateFlagFollowsItsExactKey) {
  EXPECT_FALSE(is_orchestrator_update_enabled(app)) << "no file";
  write_text(ini(), "EnableOrchestratorUpdates = 1\n");
  EXPECT_TRUE(is_orchestrator_update_enabled(app));
  write_text(ini(), "enableorchestratorupdates = 1\n");
  EXPECT_FALSE(is_orchestrator_update_enabled(app)) << "the key in another letter case is not the key";
  // Both lines switch the updates on, and the answer is still no, because the broken file yields
  // the empty configuration and an absent flag is not set.
  write_text(ini(), "EnableOrchestratorUpdates = 1\nEnableOrchestratorUpdates = 1\n");
  logs.clear();
  EXPECT_FALSE(is_orchestrator_update_enabled(app)) << "given twice: the file is unparsable";
  EXPECT_TRUE(logs.contains("Could not parse installer config: duplicate key `EnableOrchestratorUpdates`"));
}

TEST(InstallerChannel, FromIniTable) {
  struct Case {
    std::optional<std::string> value;
    FeedChannel expected;
    // Set for values that are neither blank nor a known channel. Those fall back to production
    // like an absent value, but not silently.
    std::optional<std::string> warning;
  };
  // The warning quotes the value after trimming, so " beta " is reported as "beta". A blank in the
  // middle is not removed, so "can didate" does not become the candidate channel.
  const Case cases[] = {
      {std::nullopt, FeedChannel::production(), std::nullopt},
      {"", FeedChannel::production(), std::nullopt},
      {" \t ", FeedChannel::production(), std::nullopt},
      {"production", FeedChannel::production(), std::nullopt},
      {"PRODUCTION", FeedChannel::production(), std::nullopt},
      {"Candidate", FeedChannel::candidate(), std::nullopt},
      {"  candidate\t", FeedChannel::candidate(), std::nullopt},
      {"cAnDiDaTe", FeedChannel::candidate(), std::nullopt},
      {" beta ", FeedChannel::production(),
       "Ignoring unknown OrchestratorFeed \"beta\"; reading the production orchestrator feed"},
      {"can didate", FeedChannel::production(),
       "Ignoring unknown OrchestratorFeed \"can didate\"; reading the production orchestrator feed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : "absent");
    // Made anew for each row, so the counts below concern this one call.
    log::Capture logs;
    EXPECT_EQ(FeedChannel::from_ini(c.value), c.expected);
    if (c.warning) {
      ASSERT_EQ(logs.records().size(), 1u);
      EXPECT_EQ(logs.records()[0].level, log::Level::warn);
      EXPECT_EQ(logs.records()[0].message, *c.warning);
    } else {
      EXPECT_THAT(logs.records(), IsEmpty());
    }
  }
}

TEST_F(InstallerConfigFile, TheFeedChannelIsLoggedOncePerQuestion) {
  // The first text makes an empty file and not a missing one. An unknown name such as beta is
  // logged under the channel that is really read, production.
  const std::pair<std::string, std::string> cases[] = {
      {"", "production"}, {"OrchestratorFeed=Candidate\n", "candidate"}, {"OrchestratorFeed = beta\n", "production"}};
  for (const auto& [text, channel] : cases) {
    SCOPED_TRACE(text);
    write_text(ini(), text);
    logs.clear();
    EXPECT_EQ(orchestrator_feed_channel(app).name(), channel);
    auto messages = logs.messages(T);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Reading the " + channel + " orchestrator feed");
    // Finding out the channel takes one look at the file, so the choice and the line about it come
    // from the same text.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Looking for installer config at: " + ini().string()), 1);
  }
}

}  // namespace
}  // namespace corvanta::orchestrator_update
