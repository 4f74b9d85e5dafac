// The env-file reader and its two writers, on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orchestrator/env_file.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::orchestrator {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
using Pair = std::pair<std::string, std::string>;

// An engaged pair of empty strings and an empty optional mean different things here: "=" is a
// setting whose name and value are both empty, while a blank line is no setting at all.
struct LineCase {
  const char* what;
  std::string line;
  std::optional<Pair> expected;  // nothing: the line is skipped
};

const std::vector<LineCase> kLines = {
    // Names and the "="
    {"blanks around = stay in name and value", "KEY = value", Pair{"KEY ", " value"}},
    {"empty value", "KEY=", Pair{"KEY", ""}},
    {"empty name", "=x", Pair{"", "x"}},
    {"only =", "=", Pair{"", ""}},
    {"split at the first =", "KEY=a=b", Pair{"KEY", "a=b"}},
    {"no =", "JUST_TEXT", std::nullopt},
    {"empty line", "", std::nullopt},
    {"blank line", " \t ", std::nullopt},
    // Comments
    {"comment", "# KEY=x", std::nullopt},
    {"indented comment", "   # KEY=x", std::nullopt},
    {"no comment after a value", "KEY=a # b", Pair{"KEY", "a # b"}},
    // Unicode white space at both ends
    {"tab and no-break space trimmed", "\t KEY=v \u00a0", Pair{"KEY", "v"}},
    {"ideographic space and line separator trimmed", "\u3000KEY=v\u2028", Pair{"KEY", "v"}},
    {"next-line character trimmed", "KEY=v\xC2\x85", Pair{"KEY", "v"}},
    {"inner white space kept", "KEY=a  b", Pair{"KEY", "a  b"}},
    {"carriage return at the end trimmed", "KEY=v\r", Pair{"KEY", "v"}},
    {"not UTF-8", "KEY=\xff", std::nullopt},
    {"overlong UTF-8", "KEY=\xC0\xAF", std::nullopt},
    {"UTF-8 surrogate", "KEY=\xED\xA0\x80", std::nullopt},
    // Quoting modes
    {"unquoted backslash is plain", "KEY=a\\nb", Pair{"KEY", "a\\nb"}},
    {"quoted and unquoted stretches alternate", "KEY=a\"b c\"d", Pair{"KEY", "ab cd"}},
    {"single quotes keep everything", "KEY='a\\n\"b'", Pair{"KEY", "a\\n\"b"}},
    {"apostrophe inside double quotes", "KEY=\"it's\"", Pair{"KEY", "it's"}},
    {"adjacent quoted stretches", "KEY='a'\"b\"c", Pair{"KEY", "abc"}},
    {"unclosed double quote", "KEY=\"abc", Pair{"KEY", "abc"}},
    {"unclosed single quote", "KEY='abc", Pair{"KEY", "abc"}},
    // Escapes inside double quotes
    {"escaped punctuation", "KEY=\"\\ \\\"\\$\\'\\\\\\`\"", Pair{"KEY", " \"$'\\`"}},
    {"letter escapes", "KEY=\"\\a\\b\\t\\n\\v\\f\\r\\e\\E\"", Pair{"KEY", "\a\b\t\n\v\f\r\x1b\x1b"}},
    {"code point escape", "KEY=\"\\u{1F600}\"", Pair{"KEY", "\U0001F600"}},
    {"code point with plus and lower case", "KEY=\"\\u{+aB}\"", Pair{"KEY", "\u00ab"}},
    {"code point with leading zeros", "KEY=\"\\u{000041}\"", Pair{"KEY", "A"}},
    {"code point up to the end of the value", "KEY=\"\\u{41", Pair{"KEY", "A"}},
    {"unknown escape drops the line", "KEY=\"a\\qb\"", std::nullopt},
    {"escape of a non-ASCII character", "KEY=\"\\\u00e9\"", std::nullopt},
    {"backslash at the end", "KEY=\"abc\\", std::nullopt},
    {"u without brace", "KEY=\"\\u41\"", std::nullopt},
    {"surrogate code point", "KEY=\"\\u{D800}\"", std::nullopt},
    {"empty code point", "KEY=\"\\u{}\"", std::nullopt},
    {"only a plus", "KEY=\"\\u{+}\"", std::nullopt},
    {"code point past U+10FFFF", "KEY=\"\\u{110000}\"", std::nullopt},
    {"huge code point", "KEY=\"\\u{1000000000000041}\"", std::nullopt},
    {"non-hexadecimal code point", "KEY=\"\\u{4G}\"", std::nullopt},
    {"unclosed brace swallows the closing quote", "KEY=\"\\u{41\"", std::nullopt},
};

// A mismatch does not stop the loop, so one run reports each failing row by its label.
TEST(EnvFileLine, ReadsEachLineAsSpecified) {
  for (const auto& c : kLines) {
    EXPECT_EQ(parse_line(c.line), c.expected) << c.what;
  }
}

TEST(EnvFileRead, LastLineOfANameWinsAndSkippedLinesKeepEarlierValues) {
  // The second B line has the unknown escape \q. It is skipped as a whole and does not set B to an
  // empty or partial value, so "kept" survives, whereas the valid second A line replaces 1 with 2.
  auto entries = EnvFile::parse("A=1\nA=2\nB=kept\nB=\"bad \\q escape\"\nnot a setting\n");
  EXPECT_EQ(entries, (EnvFile::Entries{{"A", "2"}, {"B", "kept"}}));
}

TEST(EnvFileRead, CrlfFileReadsLikeLineFeedFile) {
  TempDir dir;
  const std::string lf = "# settings\nA=1\nB='x y'\nC=\"tab\\there\"\n\nD=\n";
  std::string crlf;
  for (char c : lf) {
    // Putting a carriage return before each line feed makes the two files differ in nothing but
    // their line ends. The reader has to drop that character even after a closing quote and after
    // the empty value of D.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  write_text(dir / "lf.cfg", lf);
  write_text(dir / "crlf.cfg", crlf);
  auto a = EnvFile::read(dir / "lf.cfg");
  auto b = EnvFile::read(dir / "crlf.cfg");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->entries(), b->entries());
  // Comparing the two results with each other would also pass if both were wrong in the same way,
  // so one is checked against fixed entries. The comment and the blank line leave no entry, while
  // D is present with an empty value.
  EXPECT_EQ(b->entries(), (EnvFile::Entries{{"A", "1"}, {"B", "x y"}, {"C", "tab\there"}, {"D", ""}}));
}

TEST(EnvFileRead, MissingFileIsAnIoErrorNamingThePath) {
  TempDir dir;
  auto missing = dir / "nope.cfg";
  auto r = EnvFile::read(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), std::errc::no_such_file_or_directory);
  // The path appears without quotes, and the last part is the system's own text for the error
  // code.
  EXPECT_EQ(r.error().message(), "unable to open file at " + missing.string() + ": No such file or directory");
}

// The expected line leaves out the final line feed, which the test adds when it compares the file.
struct WriteCase {
  const char* what;
  std::string value;
  std::string line;  // what EnvFile::write writes for the entry K
};

// The writer picks the plainest form that reads back unchanged: bare, then single quotes, then
// double quotes with escapes. A space or a double quote needs single quotes. An apostrophe, a
// backslash, or a control or invisible character needs double quotes. Once inside double quotes,
// "$" and the grave accent are escaped too, so a$b`c stays bare but $'` becomes "\$'\`". The row
// with a zero byte passes its length, because a plain literal would end at that byte.
const std::vector<WriteCase> kWrites = {
    {"plain", "plain", "K=plain"},
    {"empty", "", "K="},
    {"leading space", " lead", "K=' lead'"},
    {"double quote", "a\"b", "K='a\"b'"},
    {"dollar and grave accent stay bare", "a$b`c", "K=a$b`c"},
    {"non-ASCII letters", "\u00e9 \u00fc", "K='\u00e9 \u00fc'"},
    {"emoji", "\U0001F600", "K=\U0001F600"},
    {"apostrophe", "it's", "K=\"it's\""},
    {"apostrophe and double quote", "it's \"x\"", "K=\"it's \\\"x\\\"\""},
    {"backslash", "a\\b", "K=\"a\\\\b\""},
    {"dollar with apostrophe", "$'`", "K=\"\\$'\\`\""},
    {"tab", "a\tb", "K=\"a\\tb\""},
    {"line feed", "a\nb", "K=\"a\\nb\""},
    {"letter escapes", "\a\b\v\f\r\x1b", "K=\"\\a\\b\\v\\f\\r\\e\""},
    {"other control character", std::string("\x01\x00", 2), "K=\"\\u{1}\\u{0}\""},
    {"delete", "\x7f", "K=\"\\u{7f}\""},
    {"C1 control", "\xC2\x9b", "K=\"\\u{9b}\""},
    {"no-break space", "\u00a0", "K=\"\\u{a0}\""},
    {"line separator", "a\u2028b", "K=\"a\\u{2028}b\""},
    {"zero-width space (format)", "\u200b", "K=\"\\u{200b}\""},
    {"byte order mark (format)", "\ufeff", "K=\"\\u{feff}\""},
    {"private use", "\ue000\U000F0000", "K=\"\\u{e000}\\u{f0000}\""},
};

TEST(EnvFileWrite, ChoosesTheValueFormAndReadsBackUnchanged) {
  TempDir dir;
  for (const auto& c : kWrites) {
    // Each round starts with a new object on the same path, so the exact comparison below also
    // shows that nothing from the previous row stays in the file.
    EnvFile file(dir / "w.cfg");
    file.update("K", c.value);
    ASSERT_TRUE(file.write()) << c.what;
    EXPECT_EQ(read_text(dir / "w.cfg"), c.line + "\n") << c.what;
    auto back = EnvFile::read(dir / "w.cfg");
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(back->entries(), (EnvFile::Entries{{"K", c.value}})) << c.what;
  }
}

TEST(EnvFileWrite, EveryAsciiCharacterAndMixedTextRoundTrips) {
  TempDir dir;
  std::string ascii;
  // The counter is an int because a signed char could never reach 128 and the loop would not end.
  // The zero byte is included, which std::string stores like any other character.
  for (int c = 0; c < 128; ++c) ascii += static_cast<char>(c);
  EnvFile file(dir / "rt.cfg");
  file.update("ASCII", ascii)
      .update("MIXED", " 'a' \"b\" \\c $d `e` #f =g \u00a0\u200b\ue000\U0001F600 ")
      .update("CRLF", "one\r\ntwo\r\n")
      .update("UNICODE_NAME_\u00e9", "v")
      .update("", "empty name");
  // The empty name is accepted and written as a line that begins with "=", which the reader takes
  // back as an empty name.
  ASSERT_TRUE(file.write());
  auto back = EnvFile::read(dir / "rt.cfg");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries(), file.entries());
}

TEST(EnvFileWrite, NamesInByteOrderAndEveryLineEnds) {
  TempDir dir;
  EnvFile file(dir / "o.cfg");
  // Names are sorted by byte value and not alphabetically: 9 is 0x39, B is 0x42, _ is 0x5f and b
  // is 0x62. The second update of B replaces the first, so 5 is written and 2 is lost.
  file.update("b", "1").update("B", "2").update("_x", "3").update("9", "4").update("B", "5");
  ASSERT_TRUE(file.write());
  EXPECT_EQ(read_text(dir / "o.cfg"), "9=4\nB=5\n_x=3\nb=1\n");

  // Constructing an EnvFile from a path does not load the file; EnvFile::read does that. This
  // object therefore has no entries, and writing it empties the file, without even a lone line
  // feed.
  EnvFile empty(dir / "o.cfg");
  ASSERT_TRUE(empty.write());
  EXPECT_EQ(read_text(dir / "o.cfg"), "");
}

TEST(EnvFileWrite, ReplacesOnlyTheContentOfLinkedAndPrivateFiles) {
  TempDir dir;
  write_text(dir / "real.cfg", "OLD=1\n");
  ::chmod((dir / "real.cfg").c_str(), 0600);
  // Writing goes through the link into the real file. Renaming a new file over the path would turn
  // the link into a plain file and could lose the 0600 mode, so both are checked after the write.
  fs::create_symlink(dir / "real.cfg", dir / "link.cfg");
  EnvFile file(dir / "link.cfg");
  file.update("NEW", "2");
  ASSERT_TRUE(file.write());
  EXPECT_TRUE(fs::is_symlink(dir / "link.cfg"));
  // OLD is gone because the object was built from the path and never read the file: a write
  // replaces the whole content and merges nothing.
  EXPECT_EQ(read_text(dir / "real.cfg"), "NEW=2\n");
  EXPECT_EQ(fs::status(dir / "real.cfg").permissions() & fs::perms::mask, fs::perms(0600));
}

TEST(EnvFileWrite, FailureNamesThePathAndKeepsTheEntries) {
  TempDir dir;
  // The parent folder is never created, and the writer does not make it, so opening the file
  // fails.
  auto path = dir / "missing" / "x.cfg";
  EnvFile file(path);
  file.update("A", "1");
  auto r = file.write();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unable to write file at " + path.string() + ": No such file or directory");
  // The entries outlive the failed write, so a caller can still inspect them or try again.
  EXPECT_EQ(file.entries(), (EnvFile::Entries{{"A", "1"}}));
}

// A name from outside must not add a line or hide its own: such a name is refused and the file
// stays as it was.
TEST(EnvFileWrite, RefusesNamesThatWouldNotReadBackAsOneLine) {
  // The reason is the part of the message that follows the path.
  struct Case {
    std::string name;
    std::string reason;
  };
  // Each of these names would read back as something else. "#HIDDEN=x" would be a comment, "
  // PADDED=x" would lose its blank, and the name with "=" would be split at its first "=" and set
  // PROXY_URL. The message shows the name in escaped form, a line feed as \n and a bad byte as
  // U+FFFD, so it stays on one line itself.
  const std::vector<Case> cases = {
      {"A\nPROXY_URL", "the setting name \"A\\nPROXY_URL\" contains a line break"},
      {"PROXY_URL=http://elsewhere", "the setting name \"PROXY_URL=http://elsewhere\" contains \"=\""},
      {"#HIDDEN", "the setting name \"#HIDDEN\" begins with \"#\""},
      {" PADDED", "the setting name \" PADDED\" begins with white space"},
      {"\u00a0PADDED", "the setting name \"\\u{a0}PADDED\" begins with white space"},
      {"BAD\xff", "the setting name \"BAD\uFFFD\" is not valid UTF-8"},
  };
  TempDir dir;
  auto path = dir / "s.cfg";
  for (const auto& c : cases) {
    write_text(path, "KEEP=1\n");
    // The file is read first so that a valid entry stands beside the bad name. One bad name
    // refuses the whole write, and the check must come before the file is emptied, or KEEP would
    // be lost.
    auto file = EnvFile::read(path);
    ASSERT_TRUE(file);
    file->update(c.name, "x");
    auto r = file->write();
    ASSERT_FALSE(r) << c.reason;
    EXPECT_EQ(r.error().code(), std::errc::invalid_argument);
    EXPECT_EQ(r.error().message(), "unable to write file at " + path.string() + ": " + c.reason);
    EXPECT_EQ(read_text(path), "KEEP=1\n");
  }

  write_text(path, "KEEP=1\n");
  EnvFile file(path);
  // A bad value is refused as well, since the reader skips a line that is not valid UTF-8 and the
  // setting would vanish without notice.
  file.update("A", "bad\xff");
  auto r = file.write();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unable to write file at " + path.string() + ": the value of the setting \"A\" is not valid UTF-8");
  EXPECT_EQ(read_text(path), "KEEP=1\n");
}

TEST(EnvFileWrite, ValuesNeverAddLines) {
  TempDir dir;
  EnvFile file(dir / "v.cfg");
  // Written raw, the first line feed would end A and start a line that sets PROXY_URL. Escaped,
  // the whole text stays on one line, and comparing all entries below would reveal an extra name.
  file.update("A", "x\nPROXY_URL=http://elsewhere\n#\r\n\u2028B=2");
  ASSERT_TRUE(file.write());
  auto back = EnvFile::read(dir / "v.cfg");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries(), file.entries());
}

TEST(SettingsMapForm, WritesUpperCaseNamesAndDoubleQuotedValues) {
  // In this form the double quote, "$", backslash, line feed and carriage return are escaped,
  // while the tab, apostrophe and "#" are written as they are inside the quotes.
  EXPECT_EQ(serialise_settings_map({{"lower_name", "a\"$\\\n\r\t' #"}}),
            "LOWER_NAME=\"a\\\"\\$\\\\\\n\\r\t' #\"");
  EXPECT_EQ(serialise_settings_map({{"EMPTY", ""}}), "EMPTY=");
  // An empty map is a success with empty text, not an error.
  EXPECT_EQ(serialise_settings_map({}), "");
  // Full Unicode upper-casing, not just ASCII.
  EXPECT_EQ(serialise_settings_map({{"stra\u00dfe_\u00e9", "v"}}), "STRASSE_\u00c9=\"v\"");
}

TEST(SettingsMapForm, RoundTripsThroughTheReaderWithNoTrailingLineFeed) {
  SettingsMap map = {
      {"plain", "value"},
      {"QUOTES", "it's \"quoted\""},
      {"ESCAPES", "$HOME \\ `cmd` \\n"},
      {"LINES", "one\ntwo\r\nthree\n"},
      {"TABS", "\ta\tb\t"},
      {"SPACES", "  padded  "},
      {"UNICODE", "\u00a0\u200b\U0001F600\u2028"},
      {"EMPTY", ""},
      {"HASH", "#not a comment"},
  };
  auto text = serialise_settings_map(map);
  ASSERT_TRUE(text);
  EXPECT_NE(text->back(), '\n');
  SettingsMap upper;
  // The expected names are upper-cased byte by byte, which is enough because the names in this map
  // are ASCII. The cast to unsigned char is needed since toupper is undefined for negative values.
  for (const auto& [k, v] : map) {
    std::string name = k;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper[name] = v;
  }
  auto back = EnvFile::parse(*text);
  EXPECT_EQ(SettingsMap(back.begin(), back.end()), upper);
}

TEST(SettingsMapForm, RefusesNamesThatWouldBreakTheFormat) {
  struct Case {
    std::string name;
    std::string value;
    std::string error;
  };
  // A space, "#" or quote inside a name gives the bare message, while the other faults add the
  // reason in the same words as the file writer.
  const std::vector<Case> cases = {
      {"HAS SPACE", "v", "Syntax error"},
      {"HAS#HASH", "v", "Syntax error"},
      {"HAS\"QUOTE", "v", "Syntax error"},
      {"HAS'APOSTROPHE", "v", "Syntax error"},
      {"A\nPROXY_URL", "v", "Syntax error: the setting name \"A\\nPROXY_URL\" contains a line break"},
      {"PROXY_URL=http://elsewhere", "v", "Syntax error: the setting name \"PROXY_URL=http://elsewhere\" contains \"=\""},
      {"\tTAB", "v", "Syntax error: the setting name \"\\tTAB\" begins with white space"},
      {"BAD\xff", "v", "Syntax error: the setting name \"BAD\uFFFD\" is not valid UTF-8"},
      {"GOOD", "bad\xff", "Syntax error: the value of the setting \"GOOD\" is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    // The bad entry stands among good ones to show that the call fails as a whole and returns no
    // partial text.
    auto r = serialise_settings_map({{"FIRST", "1"}, {c.name, c.value}, {"LAST", "2"}});
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace corvanta::orchestrator
