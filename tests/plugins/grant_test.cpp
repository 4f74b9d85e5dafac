// Every plugin command passes the application's grant before it runs: a refused call changes
// nothing, and path arguments are judged where the command will act.
#include <gtest/gtest.h>

#include "plugin_fixture.hpp"
#include "shell/plugins/event.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/store.hpp"

namespace corvanta::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PluginTest;
using corvanta::testing::read_text;
using corvanta::testing::write_text;

class GrantCheck : public PluginTest {
 protected:
  void SetUp() override { host({event_plugin(), fs_plugin(), store_plugin()}); }
};

TEST_F(GrantCheck, RefusedCallsNeverReachTheirPlugin) {
  const auto note = paths().local_data / "note.txt";
  struct Case {
    std::string command;
    json args;
    std::string window;
    std::string page;
  };
  const std::vector<Case> cases = {
      {"plugin:shell|execute", {{"program", "sh"}}, "main", testing::kOwnPage},
      {"plugin:store|load", {{"path", "a.json"}}, "settings", testing::kOwnPage},
      {"plugin:fs|write_text_file", {{"path", note.string()}, {"data", "x"}}, "main", "https://evil.example/"},
      {"plugin:fs|write_text_file", {{"path", note.string()}, {"data", "x"}}, "main", "http://localhost:1420/"},
      {"plugin:event|emit", {{"event", "logout"}}, "main", ""},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args, c.window, c.page);
    ASSERT_FALSE(answer) << c.command << " from " << c.window << " at " << c.page;
    EXPECT_EQ(answer.error(), "Command " + c.command + " not allowed by ACL");
  }
  EXPECT_FALSE(fs::exists(note));
  EXPECT_FALSE(fs::exists(paths().data / "a.json"));
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(GrantCheck, WritesReachOnlyTheApplicationsFoldersAndReadsReachEverywhere) {
  const auto outside = home_ / "outside.txt";
  EXPECT_EQ(refusal("plugin:fs|write_text_file", {{"path", outside.string()}, {"data", "x"}}),
            "forbidden path: " + outside.string());
  // A relative path that climbs out of its base folder is judged where it lands.
  EXPECT_EQ(refusal("plugin:fs|write_text_file",
                    {{"path", "../../home/outside.txt"}, {"data", "x"}, {"options", {{"baseDir", "$APPLOCALDATA"}}}}),
            "forbidden path: " + (paths().local_data / "../../home/outside.txt").string());
  EXPECT_FALSE(fs::exists(outside));

  value("plugin:fs|mkdir", {{"path", "notes"}, {"options", {{"baseDir", "$APPLOCALDATA"}, {"recursive", true}}}});
  value("plugin:fs|write_text_file",
        {{"path", "notes/a.txt"}, {"data", "kept"}, {"options", {{"baseDir", "$APPLOCALDATA"}}}});
  EXPECT_EQ(read_text(paths().local_data / "notes/a.txt"), "kept");

  // Reading is granted anywhere, names beginning with a dot included.
  write_text(home_ / ".corvanta/cache/set.json", "{}");
  EXPECT_EQ(value("plugin:fs|read_text_file", {{"path", (home_ / ".corvanta/cache/set.json").string()}}), "{}");
  EXPECT_EQ(value("plugin:fs|exists", {{"path", (home_ / ".corvanta/none").string()}}), false);

  EXPECT_EQ(refusal("plugin:fs|read_text_file", {{"path", "a.txt"}, {"options", {{"baseDir", "$NOWHERE"}}}}),
            "invalid arguments for plugin:fs|read_text_file: `options.baseDir` names no known folder");
}

TEST_F(GrantCheck, GrantedCommandsWithoutABodyAnswerNotFound) {
  // The grant lists the self-update commands; no plugin here offers them.
  EXPECT_EQ(refusal("plugin:updater|check"), "Command plugin:updater|check not found");
}

}  // namespace
}  // namespace corvanta::shell::plugins
