// The file system for the page, on files in the temporary application folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "plugin_fixture.hpp"
#include "shell/plugins/bytes.hpp"
#include "shell/plugins/fs.hpp"
#include "support/replacement_witness.hpp"

namespace corvanta::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PluginTest;
using corvanta::testing::read_text;
using corvanta::testing::write_text;

// Tests reach the same file in two ways: by the absolute path from local(), or by a bare name that
// in_local() pairs with a base folder for the plugin to resolve.
class Files : public PluginTest {
 protected:
  void SetUp() override { host({fs_plugin(), resources_plugin()}); }
  std::string local(const std::string& name) const { return (paths().local_data / name).string(); }
  // Adds the path and the base folder to the arguments in `more` and keeps the options already
  // there. With {"append": true} given, the result holds both append and baseDir; with no options
  // given, the object is created.
  json in_local(std::string name, json more = json::object()) {
    more["path"] = std::move(name);
    more["options"]["baseDir"] = "$APPLOCALDATA";
    return more;
  }
};

TEST_F(Files, WholeFilesRoundTripAsTextAndAsBytes) {
  value("plugin:fs|write_text_file", in_local("pod.json", {{"data", "{\"podName\":\"desktop-1\"}"}}));
  EXPECT_EQ(value("plugin:fs|read_text_file", in_local("pod.json")), "{\"podName\":\"desktop-1\"}");

  // The length 11 is given because the text starts with a zero byte: three escaped bytes, a space,
  // six letters and a newline. The space also ends the escape \x10, which would otherwise take the
  // b of "binary" as a further hex digit.
  const std::string bytes("\x00\xff\x10 binary\n", 11);
  // Bytes travel as base64 because JSON text must be valid UTF-8, which the byte 0xff never is.
  value("plugin:fs|write_file", {{"path", local("blob.bin")}, {"data", to_base64(bytes)}});
  EXPECT_EQ(fs::file_size(local("blob.bin")), bytes.size());
  EXPECT_EQ(from_base64(value("plugin:fs|read_file", {{"path", local("blob.bin")}}).get<std::string>()), bytes);

  // The append option stands beside the base folder in the same options object, so this also shows
  // that both are honoured together.
  value("plugin:fs|write_text_file", in_local("pod.json", {{"data", "+more"}, {"options", {{"append", true}}}}));
  EXPECT_EQ(read_text(local("pod.json")), "{\"podName\":\"desktop-1\"}+more");

  EXPECT_EQ(refusal("plugin:fs|write_file", {{"path", local("blob.bin")}, {"data", "%%%"}}),
            "invalid args `data` for command `plugin:fs|write_file`: the text is no base64");
}

// As a whole write puts a new file in place of the old one, the old permissions have to be carried
// over. Otherwise a private file would come back with default ones.
TEST_F(Files, AWholeWriteKeepsTheFilesPermissionsAndHonoursItsOptions) {
  write_text(local("secret.json"), "old");
  fs::permissions(local("secret.json"), fs::perms::owner_read | fs::perms::owner_write);
  value("plugin:fs|write_text_file", {{"path", local("secret.json")}, {"data", "new"}});
  EXPECT_EQ(read_text(local("secret.json")), "new");
  EXPECT_EQ(fs::status(local("secret.json")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The mode is octal in C++ but travels as a plain number, here 416: read and write for the
  // owner, read for the group.
  value("plugin:fs|write_text_file", {{"path", local("moded")}, {"data", "x"}, {"options", {{"mode", 0640}}}});
  EXPECT_EQ(fs::status(local("moded")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // With create off a missing file stays missing, and with createNew an existing one is an error.
  // The second refusal must also leave the content as it was.
  EXPECT_EQ(refusal("plugin:fs|write_text_file", {{"path", local("none")}, {"data", "x"}, {"options", {{"create", false}}}}),
            "failed to write file " + local("none") + ": No such file or directory (os error 2)");
  EXPECT_EQ(refusal("plugin:fs|write_text_file", {{"path", local("secret.json")}, {"data", "x"}, {"options", {{"createNew", true}}}}),
            "failed to write file " + local("secret.json") + ": File exists (os error 17)");
  EXPECT_EQ(read_text(local("secret.json")), "new");
  EXPECT_EQ(refusal("plugin:fs|read_text_file", {{"path", local("absent.txt")}}),
            "failed to read file " + local("absent.txt") + ": No such file or directory (os error 2)");
}

TEST_F(Files, AWholeWriteReplacesTheFileReadersNeverSeeAPart) {
  // Each content is a single letter repeated, so a reader that catches a mixed or shortened file
  // sees a text equal to neither.
  const std::string first(30000, 'a'), second(30000, 'b');
  write_text(local("pod.json"), first);
  auto seen = corvanta::testing::witness_replacement(local("pod.json"), {first, second}, [&] {
    // Even rounds write the second text and odd ones the first. The last round is 59, so the file
    // ends with the first text again.
    for (int i = 0; i < 60; ++i)
      ASSERT_TRUE(call("plugin:fs|write_text_file", {{"path", local("pod.json")}, {"data", i % 2 ? first : second}}));
  });
  EXPECT_EQ(seen.held_after, first) << "the file was rewritten in place";
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(seen.torn.empty()) << seen.torn.front().size() << " bytes";
  EXPECT_EQ(read_text(local("pod.json")), first);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(paths().local_data), fs::directory_iterator()), 1);
}

TEST_F(Files, StreamsReadWriteSeekAndClose) {
  // All three options are needed: create because the file is not there yet, and read because the
  // same handle reads back what it wrote.
  auto rid = value("plugin:fs|open", in_local("log.txt", {{"options", {{"write", true}, {"create", true}, {"read", true}}}}));
  ASSERT_TRUE(rid.is_number());
  // The answer counts the decoded bytes, 11, and not the 16 characters of the base64 text.
  EXPECT_EQ(value("plugin:fs|write", {{"rid", rid}, {"data", to_base64("hello world")}}), 11);
  // The write left the position at 11, the end of the file. Whence 0 counts from the start, so
  // offset 6 lands just after "hello ".
  EXPECT_EQ(value("plugin:fs|seek", {{"rid", rid}, {"offset", 6}, {"whence", 0}}), 6);
  // The length is an upper limit: 100 are asked for and the 5 that remain are returned.
  EXPECT_EQ(from_base64(value("plugin:fs|read", {{"rid", rid}, {"len", 100}}).get<std::string>()), "world");
  EXPECT_EQ(value("plugin:fs|read", {{"rid", rid}, {"len", 100}}), "");  // the end
  EXPECT_EQ(value("plugin:fs|fstat", {{"rid", rid}})["size"], 11);
  // Cuts the 11 bytes down to the first 5, which is the "hello" read back below.
  value("plugin:fs|ftruncate", {{"rid", rid}, {"len", 5}});
  value("plugin:resources|close", {{"rid", rid}});
  EXPECT_EQ(read_text(local("log.txt")), "hello");
  // After the close the id is unknown, and the refusal quotes it.
  EXPECT_EQ(refusal("plugin:fs|read", {{"rid", rid}, {"len", 1}}), "no open file under the id " + rid.dump());

  // A file opened only for reading cannot be written through its handle.
  auto reader = value("plugin:fs|open", {{"path", local("log.txt")}});
  // The path itself may be written, so this is no scope refusal: the system's own error for a
  // handle without write access comes through.
  EXPECT_EQ(refusal("plugin:fs|write", {{"rid", reader}, {"data", to_base64("x")}}),
            "failed to write file " + local("log.txt") + ": Bad file descriptor (os error 9)");
}

TEST_F(Files, TextFilesAreReadLineByLine) {
  // Mixes both line endings, an empty line and a last line without an ending, which should come
  // out as four lines.
  write_text(local("lines.csv"), "a,b\r\n1,2\n\nlast");
  auto rid = value("plugin:fs|read_text_file_lines", {{"path", local("lines.csv")}});
  std::vector<json> lines;
  // Five calls are enough, four lines and the null. The limit of ten keeps the test from running
  // forever if the null never came.
  for (int i = 0; i < 10; ++i) {
    auto line = value("plugin:fs|read_text_file_lines_next", {{"rid", rid}});
    if (line.is_null()) break;
    lines.push_back(line);
  }
  // The empty line arrives as an empty text and not as null, so null can mean nothing but the end.
  EXPECT_EQ(lines, (std::vector<json>{"a,b", "1,2", "", "last"}));
  // The handle is gone after the end.
  EXPECT_FALSE(call("plugin:fs|read_text_file_lines_next", {{"rid", rid}}));
}

TEST_F(Files, FoldersAndTheirEntries) {
  // None of the three levels exists yet, so this needs the recursive option.
  value("plugin:fs|mkdir", in_local("task-results/p1/project-reports", {{"options", {{"recursive", true}}}}));
  EXPECT_EQ(refusal("plugin:fs|mkdir", {{"path", local("task-results")}}),
            "failed to create the folder " + local("task-results") + ": File exists (os error 17)");
  write_text(local("task-results/p1/report.xlsx"), "12345");
  fs::create_symlink(local("task-results/p1/report.xlsx"), local("task-results/p1/latest"));

  auto entries = value("plugin:fs|read_dir", {{"path", local("task-results/p1")}});
  std::map<std::string, json> by_name;
  // Sorted into a map because a folder's entries come in no particular order.
  for (auto& e : entries) by_name[e["name"].get<std::string>()] = e;
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["project-reports"]["isDirectory"], true);
  EXPECT_EQ(by_name["report.xlsx"]["isFile"], true);
  EXPECT_EQ(by_name["latest"]["isSymlink"], true);

  // The sum goes through the subfolders and counts the 5 bytes of report.xlsx once. The link to it
  // adds nothing, or the result would be larger.
  EXPECT_EQ(value("plugin:fs|size", {{"path", local("task-results")}}), 5);
  // Stat follows the link and describes the file behind it, while lstat further down describes the
  // link itself.
  auto info = value("plugin:fs|stat", {{"path", local("task-results/p1/latest")}});
  EXPECT_EQ(info["isFile"], true);
  EXPECT_EQ(info["size"], 5);
  EXPECT_TRUE(info["mtime"].is_number());
  EXPECT_EQ(value("plugin:fs|lstat", {{"path", local("task-results/p1/latest")}})["isSymlink"], true);

  // Copying leaves the original in place, so the folder still has content for the refused remove
  // below.
  value("plugin:fs|copy_file", {{"fromPath", local("task-results/p1/report.xlsx")}, {"toPath", local("copy.xlsx")}});
  value("plugin:fs|rename", {{"oldPath", local("copy.xlsx")}, {"newPath", local("moved.xlsx")}});
  EXPECT_EQ(read_text(local("moved.xlsx")), "12345");
  EXPECT_FALSE(fs::exists(local("copy.xlsx")));

  // Without the recursive option a folder must be empty. The number 39 for this error is the Linux
  // one.
  EXPECT_EQ(refusal("plugin:fs|remove", {{"path", local("task-results")}}),
            "failed to remove " + local("task-results") + ": Directory not empty (os error 39)");
  value("plugin:fs|remove", {{"path", local("task-results")}, {"options", {{"recursive", true}}}});
  EXPECT_FALSE(fs::exists(local("task-results")));
  EXPECT_EQ(value("plugin:fs|exists", {{"path", local("task-results")}}), false);
  // Removing what is already gone is a failure even with the recursive option. Only that is
  // checked here, not the text.
  EXPECT_FALSE(call("plugin:fs|remove", {{"path", local("task-results")}, {"options", {{"recursive", true}}}}));
}

TEST_F(Files, AWatcherReportsChangesToItsWindowUntilItIsDropped) {
  // The subfolder exists before the watch begins, so a report from inside it shows that the watch
  // covers deeper levels.
  fs::create_directories(local("watched/sub"));
  auto rid = value("plugin:fs|watch", {{"paths", {local("watched")}}, {"options", {{"recursive", true}, {"delayMs", 50}}}});
  write_text(local("watched/sub/new.txt"), "x");
  ASSERT_TRUE(app_.wait_for_events("fs://watch", 1));
  // Writing one file may cause several reports. Every one of them must carry the right window and
  // id, but only one has to be the creation of exactly this path.
  bool created = false;
  for (const auto& e : app_.events()) {
    if (e.event != "fs://watch") continue;
    EXPECT_EQ(e.window, "main");
    EXPECT_EQ(e.payload["rid"], rid);
    if (e.payload["kind"] == "create" && e.payload["paths"] == json({local("watched/sub/new.txt")})) created = true;
  }
  EXPECT_TRUE(created);

  value("plugin:fs|unwatch", {{"rid", rid}});
  // Counted after the watch was dropped, so reports that arrived earlier are not taken for new
  // ones. The wait of 300 ms is well above the delay of 50 ms the watch was given.
  const auto before = app_.payloads("fs://watch").size();
  write_text(local("watched/after.txt"), "x");
  EXPECT_FALSE(app_.wait_for_events("fs://watch", before + 1, std::chrono::milliseconds(300)));

  // Searching backwards from position 0 matches only at the start, so this tests the beginning of
  // the message and leaves the system's reason after it open.
  EXPECT_EQ(refusal("plugin:fs|watch", {{"paths", {local("not-there")}}}).rfind("failed to watch " + local("not-there"), 0), 0u);
}

// The attacks of a page on the scopes: a NUL byte that cuts the path the system sees, links
// inside a scope that lead outside it, and `mkdir` on folders that already exist.
class FilesOutsideTheScope : public Files {
 protected:
  // Takes the place of the setup in Files, so that the plugins are hosted with the narrow grant
  // only. The local-data folder is created here because the tests put links straight into it.
  void SetUp() override {
    // The file system only under the local-data folder, reading included.
    host({fs_plugin(), resources_plugin()},
         test_grant({"fs:allow-applocaldata-read-recursive", "fs:allow-applocaldata-write-recursive",
                     "fs:allow-applocaldata-meta-recursive"}));
    fs::create_directories(paths().local_data);
    write_text(outside / "secret.txt", "keep");
    write_text(outside / "tree/leaf.txt", "keep");
  }
  // A text that names `inside` to a reader of the whole text, but the outside file `target` to
  // a system call, which stops at the NUL byte.
  std::string cut_at_nul(const fs::path& target, const std::string& inside) const {
    // Adds one "/.." for each part of the target, the root included, and then the absolute inside
    // path. For /t/outside/secret.txt that is four steps up, one more than its three names, and
    // steps above the root stay at the root. Resolved as a whole text, the result is therefore
    // local(inside).
    std::string text = target.string() + std::string(1, '\0');
    for (auto part = target.begin(); part != target.end(); ++part) text += "/..";
    return text + local(inside);
  }
  // Checks both contents and that the folder still has exactly two entries, the file and the tree,
  // so a file newly created at its top would be noticed too.
  void expect_outside_untouched() {
    EXPECT_EQ(read_text(outside / "secret.txt"), "keep");
    EXPECT_EQ(read_text(outside / "tree/leaf.txt"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);
  }
  // Lies under the same temporary root as the application folders, but outside the granted one.
  const fs::path outside = root_ / "outside";
};

TEST_F(FilesOutsideTheScope, AControlCharacterInAnyPathIsRefused) {
  const std::string secret = (outside / "secret.txt").string();
  const std::string tree = (outside / "tree").string();
  // The field is the argument the refusal must name, which matters for copy_file and rename, as
  // they take two paths.
  struct Case {
    const char* command;
    json args;
    const char* field;
  } cases[] = {
      {"write_text_file", {{"path", cut_at_nul(secret, "x")}, {"data", "pwned"}}, "path"},
      {"write_text_file", {{"path", cut_at_nul(secret, "x")}, {"data", "pwned"}, {"options", {{"append", true}}}}, "path"},
      {"write_file", {{"path", cut_at_nul(secret, "x")}, {"data", to_base64("pwned")}}, "path"},
      {"truncate", {{"path", cut_at_nul(secret, "x")}}, "path"},
      {"remove", {{"path", cut_at_nul(tree, "x")}, {"options", {{"recursive", true}}}}, "path"},
      {"open", {{"path", cut_at_nul(secret, "x")}, {"options", {{"write", true}, {"truncate", true}}}}, "path"},
      {"copy_file", {{"fromPath", local("a")}, {"toPath", cut_at_nul(secret, "x")}}, "toPath"},
      {"rename", {{"oldPath", local("a")}, {"newPath", cut_at_nul(secret, "x")}}, "newPath"},
      {"mkdir", {{"path", local("ok") + "\n"}}, "path"},
      {"write_text_file", {{"path", "x\x7f"}, {"data", ""}, {"options", {{"baseDir", "$APPLOCALDATA"}}}}, "path"},
  };
  // Gives copy_file and rename a real source, so they cannot fail merely because it is missing.
  write_text(local("a"), "inside");
  for (const auto& c : cases) {
    auto refused = refusal(std::string("plugin:fs|") + c.command, c.args);
    // Only the reason and the field are looked for, as the rest of the message differs between
    // commands.
    EXPECT_NE(refused.find("control character"), std::string::npos) << c.command << ": " << refused;
    EXPECT_NE(refused.find(c.field), std::string::npos) << c.command << ": " << refused;
  }
  expect_outside_untouched();
  // The refused rename must not have moved its source away.
  EXPECT_EQ(read_text(local("a")), "inside");
  EXPECT_FALSE(fs::exists(local("ok\n")));
}

// By name each path lies in the granted folder, and only resolving the links shows that it leads
// out. Reading, writing, listing, creating and removing must all be decided on the resolved place.
TEST_F(FilesOutsideTheScope, ALinkInsideTheScopeCarriesNothingOutsideIt) {
  fs::create_directory_symlink(outside, local("door"));
  fs::create_symlink(outside / "secret.txt", local("pointer"));
  const std::string forbidden = "forbidden path: ";
  // The refusal repeats the path as the page wrote it and does not reveal where the link leads.
  struct Case {
    const char* command;
    json args;
    std::string refused_path;
  } cases[] = {
      {"read_text_file", {{"path", local("door/secret.txt")}}, local("door/secret.txt")},
      {"read_text_file", {{"path", local("pointer")}}, local("pointer")},
      {"read_dir", {{"path", local("door")}}, local("door")},
      {"write_text_file", {{"path", local("door/new.txt")}, {"data", "x"}}, local("door/new.txt")},
      {"write_text_file", {{"path", local("pointer")}, {"data", "x"}, {"options", {{"append", true}}}}, local("pointer")},
      {"truncate", {{"path", local("pointer")}}, local("pointer")},
      {"open", {{"path", local("pointer")}, {"options", {{"write", true}, {"truncate", true}}}}, local("pointer")},
      {"remove", {{"path", local("door/tree")}, {"options", {{"recursive", true}}}}, local("door/tree")},
      {"remove", {{"path", local("door/secret.txt")}}, local("door/secret.txt")},
      {"mkdir", {{"path", local("door/made")}, {"options", {{"recursive", true}}}}, local("door/made")},
      {"rename", {{"oldPath", local("door/secret.txt")}, {"newPath", local("taken.txt")}}, local("door/secret.txt")},
      {"copy_file", {{"fromPath", local("door/secret.txt")}, {"toPath", local("copy.txt")}}, local("door/secret.txt")},
      {"exists", {{"path", local("door/secret.txt")}}, local("door/secret.txt")},
  };
  // The cases share the same two links, which works because a refused command changes nothing for
  // the next one.
  for (const auto& c : cases)
    EXPECT_EQ(refusal(std::string("plugin:fs|") + c.command, c.args), forbidden + c.refused_path) << c.command;
  expect_outside_untouched();
  // Rename and copy were refused for their source, so their targets, though inside the scope, must
  // not appear.
  EXPECT_FALSE(fs::exists(local("taken.txt")));
  EXPECT_FALSE(fs::exists(local("copy.txt")));

  // The links themselves lie inside: they may be looked at and removed, and removing one
  // leaves its target alone.
  EXPECT_EQ(value("plugin:fs|lstat", {{"path", local("door")}})["isSymlink"], true);
  value("plugin:fs|remove", {{"path", local("pointer")}});
  // Recursive removal of a link to a folder must delete the link and not descend into it.
  // Otherwise the tree outside would be lost, which the check below would show.
  value("plugin:fs|remove", {{"path", local("door")}, {"options", {{"recursive", true}}}});
  // Asks about the link itself, because a plain exists would follow it and answer for its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(local("door"))));
  expect_outside_untouched();

  // A link that stays inside the scope is followed.
  write_text(local("real/data.txt"), "inside");
  fs::create_directory_symlink(local("real"), local("alias"));
  EXPECT_EQ(value("plugin:fs|read_text_file", {{"path", local("alias/data.txt")}}), "inside");
  // The new file is named through the link and lands in the real folder, where it is read back.
  value("plugin:fs|write_text_file", {{"path", local("alias/more.txt")}, {"data", "y"}});
  EXPECT_EQ(read_text(local("real/more.txt")), "y");
}

TEST_F(FilesOutsideTheScope, MkdirSetsTheModeOfTheFoldersItCreatesOnly) {
  // The mask covers only the read, write and execute bits, so a special bit such as a set-group-ID
  // inherited from the parent folder does not disturb the comparison.
  const auto mode_of = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  fs::create_directories(local("existing"));
  fs::permissions(local("existing"), fs::perms::owner_all);
  // Succeeds without doing anything: the folder is there already and keeps its 0700, although 0777
  // was asked for.
  value("plugin:fs|mkdir", {{"path", local("existing")}, {"options", {{"recursive", true}, {"mode", 0777}}}});
  EXPECT_EQ(mode_of(local("existing")), fs::perms::owner_all);

  // Both new levels get the mode, the intermediate one as well as the last, while the folder above
  // them stays at 0700.
  value("plugin:fs|mkdir", {{"path", local("existing/a/b")}, {"options", {{"recursive", true}, {"mode", 0750}}}});
  EXPECT_EQ(mode_of(local("existing")), fs::perms::owner_all);
  EXPECT_EQ(mode_of(local("existing/a")), fs::perms(0750));
  EXPECT_EQ(mode_of(local("existing/a/b")), fs::perms(0750));

  // Not recursive: an existing folder is an error and keeps its mode.
  EXPECT_EQ(refusal("plugin:fs|mkdir", {{"path", local("existing")}, {"options", {{"mode", 0}}}}),
            "failed to create the folder " + local("existing") + ": File exists (os error 17)");
  // The refused call asked for mode 0, which would have locked even the owner out if it had been
  // applied before the error.
  EXPECT_EQ(mode_of(local("existing")), fs::perms::owner_all);
  // An unusual mode, so a match shows that the option was used and not a default.
  value("plugin:fs|mkdir", {{"path", local("single")}, {"options", {{"mode", 0701}}}});
  EXPECT_EQ(mode_of(local("single")), fs::perms(0701));
}

}  // namespace
}  // namespace corvanta::shell::plugins
