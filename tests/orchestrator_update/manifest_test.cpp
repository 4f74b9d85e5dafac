// The manifest's JSON form (strict reader, ordered compact writer), its rules with their texts on
// both path roads, the error texts of the per-file road, and the copy stored beside an install.
#include "orchestrator_update/manifest.hpp"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "orchestrator_update/update_path.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::TempDir;
using corvanta::testing::write_text;
using ::testing::IsEmpty;

// Gives a string with the length and alphabet of a SHA-256 in hexadecimal, which is all that the
// format rules look at.
std::string hex(char digit) { return std::string(64, digit); }

// A manifest that keeps all the rules for 15.3.0 arm. The executable has a file object of its own
// with 10 bytes, and the two libraries share a chunk whose size is their sum, 5 + 7 = 12. It must
// stay in step with `sample_json`.
Manifest sample() {
  Manifest m;
  m.version = "15.3.0";
  m.build = "arm";
  m.executable = "bin/corvanta_orchestrator";
  m.files = {{"bin/corvanta_orchestrator", 10, hex('1'), hex('a')},
             {"lib/one.so", 5, hex('2'), hex('b')},
             {"lib/two.so", 7, hex('3'), hex('b')}};
  m.objects = {{hex('a'), ObjectKind::File, 10}, {hex('b'), ObjectKind::Chunk, 12}};
  m.archive = {"orchestrator-15.3.0-arm.zip", hex('4'), 1000};
  return m;
}

// The exact text expected for sample(), with no spaces and with the keys in the writer's order.
// Adjacent literals are joined before any `+` is applied, so the raw pieces break off only where a
// hash goes in. The refusal cases search this text for fragments, so a change here can leave them
// without a match.
const std::string sample_json =
    R"({"schema_version":1,"version":"15.3.0","build":"arm","executable":"bin/corvanta_orchestrator","files":[)"
    R"({"path":"bin/corvanta_orchestrator","size":10,"sha256":")" + hex('1') + R"(","object":")" + hex('a') + R"("},)"
    R"({"path":"lib/one.so","size":5,"sha256":")" + hex('2') + R"(","object":")" + hex('b') + R"("},)"
    R"({"path":"lib/two.so","size":7,"sha256":")" + hex('3') + R"(","object":")" + hex('b') + R"("}],)"
    R"("objects":[{"key":")" + hex('a') + R"(","kind":"file","size":10},{"key":")" + hex('b') +
    R"(","kind":"chunk","size":12}],)"
    R"("archive":{"name":"orchestrator-15.3.0-arm.zip","sha256":")" + hex('4') + R"(","size":1000}})";

TEST(ManifestJson, TheWriterIsCompactAndOrderedAndTheReaderTakesItBack) {
  auto written = manifest_to_json(sample());
  ASSERT_TRUE(written) << written.error().message();
  // Compares text, not parsed values, so a changed key order or an added space fails here although
  // the reader would accept it.
  EXPECT_EQ(*written, sample_json);
  auto read = parse_manifest(*written);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, sample());

  auto not_utf8 = sample();
  // The byte 0xff cannot occur in UTF-8, so this path has no JSON form.
  not_utf8.files[1].path = "lib/\xff.so";
  EXPECT_FALSE(manifest_to_json(not_utf8)) << "a text that is not UTF-8 is an error, not an exception";
}

// Reading checks form, not rules: schema version 7, empty lists and a hash of `s` all come
// through, and refusing them is left to validate(). Unknown keys are passed over at the top level
// and inside `archive`.
TEST(ManifestJson, TheReaderIgnoresUnknownKeysAndAnyOrder) {
  auto text = R"({"extra":{"x":[1,2]},"archive":{"size":1,"sha256":"s","name":"n","more":true},"objects":[],)"
              R"("files":[],"executable":"e","build":"b","version":"v","schema_version":7})";
  auto read = parse_manifest(text);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->schema_version, 7u);
  EXPECT_EQ(read->archive, (ManifestArchive{"n", "s", 1}));
}

// Apart from the last two, each text is `sample_json` with one fragment replaced, so the error can
// be traced to that place. Errors name the full path with an index from zero: the file of size 7
// is the third, hence `files[2].size`.
TEST(ManifestJson, TheReaderRefusesWhatIsNotAManifest) {
  auto replaced = [](std::string_view from, std::string_view to) {
    std::string text = sample_json;
    auto at = text.find(from);
    // Reports which fragment no longer occurs in `sample_json`. The replace that follows throws
    // std::out_of_range for npos without saying so.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // The large numbers sit just past their ranges: 18446744073709551616 is 2^64 and 4294967296 is
  // 2^32. An empty expected error stands for a syntax error from the JSON parser. The `files` case
  // gets there because its extra brace takes the closing brace of the whole text, which leaves the
  // outer object open.
  const std::pair<std::string, std::string> cases[] = {
      {replaced(R"("build":"arm",)", R"("build":"arm","build":"x86_64",)"), "duplicate key `build`"},
      {replaced(R"("size":5,)", R"("size":5,"size":6,)"), "duplicate key `size`"},
      {replaced(R"("name":"orchestrator-15.3.0-arm.zip",)", R"("name":"a","name":"b",)"), "duplicate key `name`"},
      {replaced(R"("version":"15.3.0",)", ""), "missing key `version`"},
      {replaced(R"("kind":"chunk",)", ""), "missing key `objects[1].kind`"},
      {replaced(R"("path":"lib/two.so",)", ""), "missing key `files[2].path`"},
      {replaced(R"("kind":"file")", R"("kind":"folder")"), "`objects[0].kind` is neither `file` nor `chunk`"},
      {replaced(R"("size":7,)", R"("size":-7,)"), "`files[2].size` is not an unsigned 64-bit integer"},
      {replaced(R"("size":7,)", R"("size":7.5,)"), "`files[2].size` is not an unsigned 64-bit integer"},
      {replaced(R"("size":7,)", R"("size":18446744073709551616,)"),
       "`files[2].size` is not an unsigned 64-bit integer"},
      {replaced(R"("schema_version":1)", R"("schema_version":4294967296)"),
       "`schema_version` is not an unsigned 32-bit integer"},
      {replaced(R"("version":"15.3.0")", R"("version":15)"), "`version` is not a text"},
      {replaced(R"("files":[)", R"("files":{"a":[)"), ""},
      {"[]", "the manifest is not a JSON object"},
      {"", ""},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto read = parse_manifest(text);
    ASSERT_FALSE(read);
    // The gtest macros are written so that they do not capture a following `else`, so this one
    // belongs to the outer `if`.
    if (!error.empty()) EXPECT_EQ(read.error().message(), error);
    else EXPECT_THAT(read.error().message(), ::testing::HasSubstr("parse error")) << "the reader names the position";
  }
}

// Each case changes a fresh sample and validates it against 15.3.0 arm, so cases cannot influence
// one another. The table fixes the error texts and also which variations are accepted.
TEST(ManifestValidate, Table) {
  using Change = std::function<void(Manifest&)>;
  struct Case {
    const char* name;
    Change change;
    std::string error;  // empty: valid
    // Linux unless a case says otherwise; the target system matters for how paths are split and
    // which roots are refused.
    TargetOs os = TargetOs::Linux;
  };
  // Builds a change that replaces the file list. All entries get the same valid hash and an object
  // that exists, and the last path becomes the executable, so nothing but the paths can break a
  // rule. The inner lambda copies `paths`, since the parameter is gone by the time the case runs.
  auto with_paths = [](std::vector<std::string> paths) {
    return [paths](Manifest& m) {
      m.files.clear();
      for (const auto& p : paths) m.files.push_back({p, 1, hex('1'), hex('a')});
      m.executable = paths.back();
    };
  };
  // Messages quote paths with escapes, so a path of one backslash and `x` appears with two
  // backslashes, written as four in the literal. Duplicates are found on normalised paths, but the
  // message names the later entry as it was spelt: `a/./b` and `a/b/` both become `a/b`, and
  // `a/b/` is reported. The NUL case passes a length of 7, because a plain literal would end at
  // the NUL.
  const Case cases[] = {
      {"the sample", [](Manifest&) {}, ""},
      {"schema 2", [](Manifest& m) { m.schema_version = 2; }, "unsupported schema version 2"},
      {"another version", [](Manifest& m) { m.version = "15.4.0"; }, "manifest is for 15.4.0 arm, expected 15.3.0 arm"},
      {"another build", [](Manifest& m) { m.build = "x86_64"; }, "manifest is for 15.3.0 x86_64, expected 15.3.0 arm"},
      {"a version with build metadata is another version", [](Manifest& m) { m.version = "15.3.0+b2"; },
       "manifest is for 15.3.0+b2 arm, expected 15.3.0 arm"},
      {"two objects with one key", [](Manifest& m) { m.objects[1].key = m.objects[0].key; }, "invalid object keys"},
      {"a key of 63 digits", [](Manifest& m) { m.objects[1].key.pop_back(); }, "invalid object keys"},
      {"a key that is no hexadecimal", [](Manifest& m) { m.objects[1].key[5] = 'g'; }, "invalid object keys"},
      {"keys in upper case",
       [](Manifest& m) {
         // Upper-case digits are valid hexadecimal for a key. The files change along with the
         // keys, so that each file still names an object that exists.
         m.objects[0].key = hex('A');
         m.objects[1].key = hex('B');
         m.files[0].object = hex('A');
         m.files[1].object = m.files[2].object = hex('B');
       },
       ""},
      {"an empty path", with_paths({""}), "invalid or duplicate path \"\""},
      {"a leading dot", with_paths({"./bin/app"}), "invalid or duplicate path \"./bin/app\""},
      {"a parent step", with_paths({"a/../b"}), "invalid or duplicate path \"a/../b\""},
      {"a parent step at the end", with_paths({"a/.."}), "invalid or duplicate path \"a/..\""},
      {"a root", with_paths({"/bin/app"}), "invalid or duplicate path \"/bin/app\""},
      {"only separators", with_paths({"//"}), "invalid or duplicate path \"//\""},
      {"a NUL in a name", with_paths({std::string("bin/a\0b", 7)}), "invalid or duplicate path \"bin/a\\0b\""},
      {"repeated separators and an interior dot", with_paths({"a//b", "a/./c"}), ""},
      {"the same path twice", with_paths({"bin/app", "lib/x", "bin/app"}), "invalid or duplicate path \"bin/app\""},
      {"one file under two spellings", with_paths({"a/b", "a//b"}), "invalid or duplicate path \"a//b\""},
      {"one file under two spellings, with a dot", with_paths({"a/./b", "a/b/"}), "invalid or duplicate path \"a/b/\""},
      {"a quote and a line break are escaped", with_paths({"a/\"x\"\n/../y"}),
       "invalid or duplicate path \"a/\\\"x\\\"\\n/../y\""},
      {"a backslash is a plain character on this road", with_paths({"a\\b", "a/b", "\\x", "C:x"}), ""},
      {"a backslash separates on the Windows road", with_paths({"a\\b", "a/b"}), "invalid or duplicate path \"a/b\"",
       TargetOs::Windows},
      {"a backslash root on the Windows road", with_paths({"\\x"}), "invalid or duplicate path \"\\\\x\"",
       TargetOs::Windows},
      {"a drive on the Windows road", with_paths({"C:x"}), "invalid or duplicate path \"C:x\"", TargetOs::Windows},
      {"a parent step behind a backslash on the Windows road", with_paths({"a\\..\\b"}),
       "invalid or duplicate path \"a\\\\..\\\\b\"", TargetOs::Windows},
      {"the macOS road splits as this one", with_paths({"a\\b", "a/b"}), "", TargetOs::MacOs},
      {"a hash of 63 digits", [](Manifest& m) { m.files[1].sha256.pop_back(); },
       "invalid hash or object for \"lib/one.so\""},
      {"a hash in upper case passes", [](Manifest& m) { m.files[1].sha256 = hex('F'); }, ""},
      {"an object that is not there", [](Manifest& m) { m.files[2].object = hex('c'); },
       "invalid hash or object for \"lib/two.so\""},
      {"no objects at all", [](Manifest& m) { m.objects.clear(); },
       "invalid hash or object for \"bin/corvanta_orchestrator\""},
      {"an executable that is not listed", [](Manifest& m) { m.executable = "bin/other"; },
       "executable \"bin/other\" is not listed"},
      {"an executable and no files", [](Manifest& m) { m.files.clear(); },
       "executable \"bin/corvanta_orchestrator\" is not listed"},
      {"an executable under another spelling", [](Manifest& m) { m.executable = "bin//corvanta_orchestrator"; },
       "executable \"bin//corvanta_orchestrator\" is not listed"},
      {"an archive hash of 65 digits", [](Manifest& m) { m.archive.sha256 += "0"; }, "invalid archive hash"},
      {"sizes, unused objects and the archive name are not checked",
       [](Manifest& m) {
         // The size 999 contradicts the object's 10 bytes, no file uses object `c`, and the
         // archive has no name; none of these breaks a rule.
         m.files[0].size = 999;
         m.objects.push_back({hex('c'), ObjectKind::File, 0});
         m.archive.name = "";
       },
       ""},
      {"the first broken rule wins",
       [](Manifest& m) {
         // Three rules are broken at once: the files' objects are gone, the archive hash is empty
         // and the version is wrong. The version text comes back, so version and build are checked
         // before the objects and the archive.
         m.objects.clear();
         m.archive.sha256 = "";
         m.version = "1";
       },
       "manifest is for 1 arm, expected 15.3.0 arm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = sample();
    c.change(m);
    auto valid = m.validate("15.3.0", "arm", c.os);
    // An accepted case that should fail is reported with ADD_FAILURE, which lets the remaining
    // cases run and avoids reading an error that does not exist.
    if (c.error.empty()) EXPECT_TRUE(valid) << valid.error().message();
    else if (valid) ADD_FAILURE() << "accepted";
    else EXPECT_EQ(valid.error().message(), c.error);
  }
}

// Shows the form in which paths are compared. Repeated separators, interior dots and a trailing
// separator drop out, and on Windows a backslash turns into `/`. A leading dot step is refused,
// whereas `.hidden` is an ordinary name.
TEST(ManifestPath, NormalisedFormsAreTheOnesUnpackingWrites) {
  // The last element is nullopt where the path must be refused. In `a\b\\c` on Windows the doubled
  // backslash counts as one separator, which gives `a/b/c`.
  const std::tuple<std::string, TargetOs, std::optional<std::string>> cases[] = {
      {"a//b", TargetOs::Linux, "a/b"},
      {"a/./b/", TargetOs::Linux, "a/b"},
      {"a/.", TargetOs::Linux, "a"},
      {".hidden/x", TargetOs::Linux, ".hidden/x"},
      {"a\\b", TargetOs::Linux, "a\\b"},
      {"a\\b\\\\c", TargetOs::Windows, "a/b/c"},
      {"./a", TargetOs::Linux, std::nullopt},
      {"a/../b", TargetOs::Linux, std::nullopt},
      {"/a", TargetOs::Linux, std::nullopt},
      {"\\a", TargetOs::Windows, std::nullopt},
      {"D:\\a", TargetOs::Windows, std::nullopt},
      {"\xff/a", TargetOs::Linux, std::nullopt},
  };
  // The path is added to the failure text because the loop has no trace of its own.
  for (const auto& [path, os, normal] : cases) EXPECT_EQ(normalise_update_path(path, os), normal) << path;
}

TEST(ManifestError, TextsOfBothVariants) {
  EXPECT_EQ(UpdateError::manifest_rejected("invalid archive hash").message(),
            "orchestrator update manifest rejected: invalid archive hash");
  EXPECT_EQ(UpdateError::per_file_failed("download: boom").message(), "per-file update failed: download: boom");
  EXPECT_EQ(quoted_text("a\t\"b\\\x1b"), "\"a\\t\\\"b\\\\\\u{1b}\"");
}

// The stored copy is a sibling of the install folder, so replacing or removing the folder does not
// touch it. The second half writes a copy, reads it back and forgets it twice.
TEST(ManifestStored, LivesBesideTheInstallFolder) {
  EXPECT_EQ(stored_manifest_path("/base/orchestrator"), fs::path("/base/orchestrator.manifest.json"));
  // A trailing slash must be dropped first, or the suffix would name a file inside the folder.
  EXPECT_EQ(stored_manifest_path("/base/orchestrator/"), fs::path("/base/orchestrator.manifest.json"));
  // The suffix is appended to the whole name. Replacing an extension would instead cut this one at
  // its last dot, to `15.3`, and versions that differ after it would share one file.
  EXPECT_EQ(stored_manifest_path("/base/versions/15.3.0-arm"), fs::path("/base/versions/15.3.0-arm.manifest.json"));

  TempDir dir;
  const auto install = dir / "orchestrator";
  // The stored form is plain JSON, neither compressed nor signed.
  write_text(stored_manifest_path(install), manifest_to_json(sample()).value());
  auto stored = read_stored_manifest(install);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, sample());

  // Capturing starts here, so the records cover the two removals and nothing earlier.
  log::Capture logs;
  forget_stored_manifest(install);
  EXPECT_FALSE(fs::exists(stored_manifest_path(install)));
  forget_stored_manifest(install);
  EXPECT_THAT(logs.records(), IsEmpty()) << "a manifest that is not there is no error";
}

// Four different states on disk give the same answer, no manifest and no log record, so a caller
// cannot tell them apart. The states are set up one after another on the same path.
TEST(ManifestStored, MissingEmptyOrCorruptReadsAsAbsentSilently) {
  TempDir dir;
  const auto install = dir / "orchestrator";
  log::Capture logs;
  EXPECT_FALSE(read_stored_manifest(install)) << "missing";
  write_text(stored_manifest_path(install), "");
  EXPECT_FALSE(read_stored_manifest(install)) << "empty";
  // The first 100 characters end in the middle of the JSON, as after an interrupted write.
  write_text(stored_manifest_path(install), sample_json.substr(0, 100));
  EXPECT_FALSE(read_stored_manifest(install)) << "cut short";
  // The file has to go first, since a folder cannot be created under a name that a file holds.
  fs::remove(stored_manifest_path(install));
  fs::create_directories(stored_manifest_path(install));
  EXPECT_FALSE(read_stored_manifest(install)) << "a folder in its place";
  EXPECT_THAT(logs.records(), IsEmpty());

  auto invalid = sample();
  invalid.schema_version = 9;
  // Clears the folder left by the case above; it is empty, so a plain remove is enough.
  fs::remove(stored_manifest_path(install));
  write_text(stored_manifest_path(install), manifest_to_json(invalid).value());
  // Schema version 9 would fail validate(), yet it is returned as it is. Code that depends on the
  // rules has to validate the stored copy itself.
  EXPECT_EQ(read_stored_manifest(install), invalid) << "the stored copy is not validated again";
}

// Forgetting has no result to return, so a failed removal shows only in the log.
TEST(ManifestStored, AFailedRemovalIsLoggedAtWarn) {
  TempDir dir;
  const auto install = dir / "orchestrator";
  // A folder with content resists a plain removal whoever runs the test, whereas missing write
  // permission would not stop root.
  write_text(stored_manifest_path(install) / "inside", "x");  // a folder that is not empty
  log::Capture logs;
  forget_stored_manifest(install);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].level, log::Level::warn);
  // Compares the start alone, as the rest of the message comes from the failure and may differ
  // between systems.
  EXPECT_THAT(logs.records()[0].message, ::testing::StartsWith("Could not remove the stored orchestrator manifest: "));
}

}  // namespace
}  // namespace corvanta::orchestrator_update
