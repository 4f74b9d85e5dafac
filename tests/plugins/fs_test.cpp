// The file system for the page, on files in the temporary application folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "plugin_fixture.hpp"
#include "shell/plugins/bytes.hpp"
#include "shell/plugins/fs.hpp"

namespace corvanta::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PluginTest;
using corvanta::testing::read_text;
using corvanta::testing::write_text;

class Files : public PluginTest {
 protected:
  void SetUp() override { host({fs_plugin(), resources_plugin()}); }
  std::string local(const std::string& name) const { return (paths().local_data / name).string(); }
  json in_local(std::string name, json more = json::object()) {
    more["path"] = std::move(name);
    more["options"]["baseDir"] = "$APPLOCALDATA";
    return more;
  }
};

TEST_F(Files, WholeFilesRoundTripAsTextAndAsBytes) {
  value("plugin:fs|write_text_file", in_local("pod.json", {{"data", "{\"podName\":\"desktop-1\"}"}}));
  EXPECT_EQ(value("plugin:fs|read_text_file", in_local("pod.json")), "{\"podName\":\"desktop-1\"}");

  const std::string bytes("\x00\xff\x10 binary\n", 11);
  value("plugin:fs|write_file", {{"path", local("blob.bin")}, {"data", to_base64(bytes)}});
  EXPECT_EQ(fs::file_size(local("blob.bin")), bytes.size());
  EXPECT_EQ(from_base64(value("plugin:fs|read_file", {{"path", local("blob.bin")}}).get<std::string>()), bytes);

  value("plugin:fs|write_text_file", in_local("pod.json", {{"data", "+more"}, {"options", {{"append", true}}}}));
  EXPECT_EQ(read_text(local("pod.json")), "{\"podName\":\"desktop-1\"}+more");

  EXPECT_EQ(refusal("plugin:fs|write_file", {{"path", local("blob.bin")}, {"data", "%%%"}}),
            "invalid args `data` for command `plugin:fs|write_file`: the text is no base64");
}

TEST_F(Files, AWholeWriteKeepsTheFilesPermissionsAndHonoursItsOptions) {
  write_text(local("secret.json"), "old");
  fs::permissions(local("secret.json"), fs::perms::owner_read | fs::perms::owner_write);
  value("plugin:fs|write_text_file", {{"path", local("secret.json")}, {"data", "new"}});
  EXPECT_EQ(read_text(local("secret.json")), "new");
  EXPECT_EQ(fs::status(local("secret.json")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  value("plugin:fs|write_text_file", {{"path", local("moded")}, {"data", "x"}, {"options", {{"mode", 0640}}}});
  EXPECT_EQ(fs::status(local("moded")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  EXPECT_EQ(refusal("plugin:fs|write_text_file", {{"path", local("none")}, {"data", "x"}, {"options", {{"create", false}}}}),
            "failed to write file " + local("none") + ": No such file or directory (os error 2)");
  EXPECT_EQ(refusal("plugin:fs|write_text_file", {{"path", local("secret.json")}, {"data", "x"}, {"options", {{"createNew", true}}}}),
            "failed to write file " + local("secret.json") + ": File exists (os error 17)");
  EXPECT_EQ(read_text(local("secret.json")), "new");
  EXPECT_EQ(refusal("plugin:fs|read_text_file", {{"path", local("absent.txt")}}),
            "failed to read file " + local("absent.txt") + ": No such file or directory (os error 2)");
}

TEST_F(Files, StreamsReadWriteSeekAndClose) {
  auto rid = value("plugin:fs|open", in_local("log.txt", {{"options", {{"write", true}, {"create", true}, {"read", true}}}}));
  ASSERT_TRUE(rid.is_number());
  EXPECT_EQ(value("plugin:fs|write", {{"rid", rid}, {"data", to_base64("hello world")}}), 11);
  EXPECT_EQ(value("plugin:fs|seek", {{"rid", rid}, {"offset", 6}, {"whence", 0}}), 6);
  EXPECT_EQ(from_base64(value("plugin:fs|read", {{"rid", rid}, {"len", 100}}).get<std::string>()), "world");
  EXPECT_EQ(value("plugin:fs|read", {{"rid", rid}, {"len", 100}}), "");  // the end
  EXPECT_EQ(value("plugin:fs|fstat", {{"rid", rid}})["size"], 11);
  value("plugin:fs|ftruncate", {{"rid", rid}, {"len", 5}});
  value("plugin:resources|close", {{"rid", rid}});
  EXPECT_EQ(read_text(local("log.txt")), "hello");
  EXPECT_EQ(refusal("plugin:fs|read", {{"rid", rid}, {"len", 1}}), "no open file under the id " + rid.dump());

  // A file opened only for reading cannot be written through its handle.
  auto reader = value("plugin:fs|open", {{"path", local("log.txt")}});
  EXPECT_EQ(refusal("plugin:fs|write", {{"rid", reader}, {"data", to_base64("x")}}),
            "failed to write file " + local("log.txt") + ": Bad file descriptor (os error 9)");
}

TEST_F(Files, TextFilesAreReadLineByLine) {
  write_text(local("lines.csv"), "a,b\r\n1,2\n\nlast");
  auto rid = value("plugin:fs|read_text_file_lines", {{"path", local("lines.csv")}});
  std::vector<json> lines;
  for (int i = 0; i < 10; ++i) {
    auto line = value("plugin:fs|read_text_file_lines_next", {{"rid", rid}});
    if (line.is_null()) break;
    lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<json>{"a,b", "1,2", "", "last"}));
  // The handle is gone after the end.
  EXPECT_FALSE(call("plugin:fs|read_text_file_lines_next", {{"rid", rid}}));
}

TEST_F(Files, FoldersAndTheirEntries) {
  value("plugin:fs|mkdir", in_local("task-results/p1/project-reports", {{"options", {{"recursive", true}}}}));
  EXPECT_EQ(refusal("plugin:fs|mkdir", {{"path", local("task-results")}}),
            "failed to create the folder " + local("task-results") + ": File exists (os error 17)");
  write_text(local("task-results/p1/report.xlsx"), "12345");
  fs::create_symlink(local("task-results/p1/report.xlsx"), local("task-results/p1/latest"));

  auto entries = value("plugin:fs|read_dir", {{"path", local("task-results/p1")}});
  std::map<std::string, json> by_name;
  for (auto& e : entries) by_name[e["name"].get<std::string>()] = e;
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["project-reports"]["isDirectory"], true);
  EXPECT_EQ(by_name["report.xlsx"]["isFile"], true);
  EXPECT_EQ(by_name["latest"]["isSymlink"], true);

  EXPECT_EQ(value("plugin:fs|size", {{"path", local("task-results")}}), 5);
  auto info = value("plugin:fs|stat", {{"path", local("task-results/p1/latest")}});
  EXPECT_EQ(info["isFile"], true);
  EXPECT_EQ(info["size"], 5);
  EXPECT_TRUE(info["mtime"].is_number());
  EXPECT_EQ(value("plugin:fs|lstat", {{"path", local("task-results/p1/latest")}})["isSymlink"], true);

  value("plugin:fs|copy_file", {{"fromPath", local("task-results/p1/report.xlsx")}, {"toPath", local("copy.xlsx")}});
  value("plugin:fs|rename", {{"oldPath", local("copy.xlsx")}, {"newPath", local("moved.xlsx")}});
  EXPECT_EQ(read_text(local("moved.xlsx")), "12345");
  EXPECT_FALSE(fs::exists(local("copy.xlsx")));

  EXPECT_EQ(refusal("plugin:fs|remove", {{"path", local("task-results")}}),
            "failed to remove " + local("task-results") + ": Directory not empty (os error 39)");
  value("plugin:fs|remove", {{"path", local("task-results")}, {"options", {{"recursive", true}}}});
  EXPECT_FALSE(fs::exists(local("task-results")));
  EXPECT_EQ(value("plugin:fs|exists", {{"path", local("task-results")}}), false);
  EXPECT_FALSE(call("plugin:fs|remove", {{"path", local("task-results")}, {"options", {{"recursive", true}}}}));
}

TEST_F(Files, AWatcherReportsChangesToItsWindowUntilItIsDropped) {
  fs::create_directories(local("watched/sub"));
  auto rid = value("plugin:fs|watch", {{"paths", {local("watched")}}, {"options", {{"recursive", true}, {"delayMs", 50}}}});
  write_text(local("watched/sub/new.txt"), "x");
  ASSERT_TRUE(app_.wait_for_events("fs://watch", 1));
  bool created = false;
  for (const auto& e : app_.events()) {
    if (e.event != "fs://watch") continue;
    EXPECT_EQ(e.window, "main");
    EXPECT_EQ(e.payload["rid"], rid);
    if (e.payload["kind"] == "create" && e.payload["paths"] == json({local("watched/sub/new.txt")})) created = true;
  }
  EXPECT_TRUE(created);

  value("plugin:fs|unwatch", {{"rid", rid}});
  const auto before = app_.payloads("fs://watch").size();
  write_text(local("watched/after.txt"), "x");
  EXPECT_FALSE(app_.wait_for_events("fs://watch", before + 1, std::chrono::milliseconds(300)));

  EXPECT_EQ(refusal("plugin:fs|watch", {{"paths", {local("not-there")}}}).rfind("failed to watch " + local("not-there"), 0), 0u);
}

}  // namespace
}  // namespace corvanta::shell::plugins
