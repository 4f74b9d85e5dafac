// The orchestrator's output in the log: the level of a line, the splitting of a stream into
// lines, and both streams of a real child.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <set>

#include "base/log.hpp"
#include "fake.hpp"
#include "orchestrator/process.hpp"
#include "orchestrator/process_output.hpp"
#include "support/recording_app_handle.hpp"

namespace corvanta::orchestrator {
namespace {

using namespace corvanta::testing;
using log::Level;
namespace fs = std::filesystem;

// Output is checked at three depths here: single messages given to log_orchestrator_message, byte
// chunks sent through pump_lines over a pipe, and a spawned fake whose stdout and stderr are read
// in the background. The logging tests open a log::Capture before the output is produced and then
// compare the target, level and text of the records. pump feeds the splitting tests and answers
// the lines in the order they were handed on. The tests with a real child hold it in a FakeGuard,
// so its group is killed when the test ends.
TEST(OutputLevel, LineNamesItsLevelOnlyInTheWordAfterItsFirstBlank) {
  struct Case {
    std::string line;
    // A level counts only if the line starts with a digit and the level word follows the first
    // blank directly. In "2026-01-02 12:30:45 WARNING" the time comes after the first blank, so
    // the line stays at info.
    Level level;
    // One LF at the end is dropped, together with a CR right before it. A CR without an LF stays,
    // and of two LFs the first stays.
    std::string message;
  };
  const Case cases[] = {
      {"12:30:45 WARNING disk nearly full\n", Level::warn, "12:30:45 WARNING disk nearly full"},
      {"2026-01-02 12:30:45 WARNING disk nearly full\n", Level::info, "2026-01-02 12:30:45 WARNING disk nearly full"},
      {"123 INFO", Level::info, "123 INFO"},
      {"1 DEBUG detail\n", Level::debug, "1 DEBUG detail"},
      {"1 ERROR failed\n", Level::error, "1 ERROR failed"},
      {"1 CRITICAL gone\n", Level::error, "1 CRITICAL gone"},
      {"1 WARNINGS are a prefix match\n", Level::warn, "1 WARNINGS are a prefix match"},
      {"1 WARN is not a level word\n", Level::info, "1 WARN is not a level word"},
      {"1  ERROR after a second blank\n", Level::info, "1  ERROR after a second blank"},
      {"abc ERROR starts with a letter\n", Level::info, "abc ERROR starts with a letter"},
      {" 1 ERROR starts with a blank\n", Level::info, " 1 ERROR starts with a blank"},
      {"1 error in lower case\n", Level::info, "1 error in lower case"},
      {"1\tERROR no blank before the word\n", Level::info, "1\tERROR no blank before the word"},
      {"1 ERROR crlf\r\n", Level::error, "1 ERROR crlf"},
      {"1 ERROR lone cr stays\r", Level::error, "1 ERROR lone cr stays\r"},
      {"two line feeds\n\n", Level::info, "two line feeds\n"},
      {"\n", Level::info, ""},
      {"", Level::info, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh capture for each case lets the count below see just this line's record.
    log::Capture capture;
    log_orchestrator_message(c.line);
    auto records = capture.records();
    // Even the empty string gives one record. The assertion stops here because records[0] must
    // exist for the checks that follow.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "orchestrator");
    EXPECT_EQ(records[0].level, c.level);
    EXPECT_EQ(records[0].message, c.message);
  }
}

// Writes `chunks` into a pipe, pausing between them so each tends to arrive as its own read,
// and answers the lines the reader hands on.
std::vector<std::string> pump(const std::vector<std::string>& chunks) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The writer needs a thread of its own: a chunk larger than the pipe's buffer blocks until
  // somebody reads, and reading starts further down on this thread.
  std::thread writer([&] {
    for (const auto& c : chunks) {
      size_t off = 0;
      // A write may take only part of a chunk, so `off` moves on until the whole chunk is in the
      // pipe.
      while (off < c.size()) {
        ssize_t n = ::write(fds[1], c.data() + off, c.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      // Without the pause two chunks could arrive in one read, and the cases about a CR or a line
      // split between reads would test nothing.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fds[1]);
  });
  std::vector<std::string> lines;
  // Reading ends when the writer closes its end of the pipe. The view is copied into a string
  // because the lines are compared after the reader is done.
  pump_lines(fds[0], "stdout", [&](std::string_view line) { lines.emplace_back(line); });
  writer.join();
  return lines;
}

TEST(OutputLines, StreamIsCutIntoLinesWithTheirEnds) {
  const std::string long_line(20000, 'x');
  const std::string endless(kMaxLineBytes + 5, 'y');
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // A CR is judged by what was read with it. "10%\r20%\r" holds no LF and is cut after both CRs,
  // "1\r2\r3\n" stays whole, and "one\r" followed by "\n" in the next read is still one CRLF.
  const Case cases[] = {
      {"two lines in one read", {"first\nsecond\n"}, {"first\n", "second\n"}},
      {"line over two reads", {"fir", "st\n"}, {"first\n"}},
      {"CRLF split between reads stays one end", {"one\r", "\ntwo\n"}, {"one\r\n", "two\n"}},
      {"CR ends a line when no LF was read", {"10%\r20%\r", "done"}, {"10%\r", "20%\r", "done"}},
      {"CRs before an LF in the same read stay in the line", {"1\r2\r3\n"}, {"1\r2\r3\n"}},
      {"last line without an end", {"a\nb"}, {"a\n", "b"}},
      {"empty lines", {"\n\n"}, {"\n", "\n"}},
      {"a line longer than the read buffer stays whole", {long_line + "\n"}, {long_line + "\n"}},
      {"a line that never ends is handed on in pieces", {endless + "\n"},
       {std::string(kMaxLineBytes, 'y'), "yyyyy\n"}},
      {"invalid UTF-8 is replaced", {"bad \xff\xfe byte\n"}, {"bad \xEF\xBF\xBD\xEF\xBF\xBD byte\n"}},
      {"nothing at all", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pump(c.chunks), c.lines);
  }
}

TEST(OutputLines, ReaderSaysWhenTheStreamCloses) {
  log::Capture capture;
  pump({"x\n"});
  EXPECT_EQ(capture.messages("desktop::orchestrator"), std::vector<std::string>{"Orchestrator stdout closed; stopped reading it."});
}

TEST(OutputLines, BothStreamsOfARealChildReachTheLogAtTheirLevels) {
  TempDir dir;
  RecordingAppHandle app(dir.path(), system_clock());
  log::Capture capture;
  // The raw strings hold a backslash and a letter, not real line ends; the expected records show
  // that the fake turns them into line ends.
  auto child = spawn_orchestrator(app, fake_orchestrator(),
                                  {{"FAKE_ORCH_PORTS", ""},
                                   {"FAKE_ORCH_STDOUT", R"(1 INFO ready\n12:00:00 WARNING disk low\nplain line\r\n)"},
                                   {"FAKE_ORCH_STDERR", R"(1 ERROR failed\n1 CRITICAL gone\n1 DEBUG detail\nno end)"},
                                   {"FAKE_ORCH_LONG_LINE", "20000"},
                                   {"FAKE_ORCH_EXIT_AFTER_MS", "0"}});
  ASSERT_TRUE(child);
  FakeGuard guard(std::move(*child));
  // Both readers must have reached the end of their streams first, or lines still in a pipe would
  // be missing below.
  ASSERT_TRUE(capture.wait_for("Orchestrator stdout closed; stopped reading it.", std::chrono::seconds(10)));
  ASSERT_TRUE(capture.wait_for("Orchestrator stderr closed; stopped reading it.", std::chrono::seconds(10)));

  // The two streams are read independently, so their lines have no fixed order between them; a set
  // compares them without one.
  std::set<std::pair<Level, std::string>> seen;
  for (const auto& r : capture.records())
    if (r.target == "orchestrator") seen.emplace(r.level, r.message);
  std::set<std::pair<Level, std::string>> expected{
      {Level::info, "1 INFO ready"},   {Level::warn, "12:00:00 WARNING disk low"},
      {Level::info, "plain line"},     {Level::error, "1 ERROR failed"},
      {Level::error, "1 CRITICAL gone"}, {Level::debug, "1 DEBUG detail"},
      {Level::info, "no end"},         {Level::info, std::string(20000, 'x')},
  };
  EXPECT_EQ(seen, expected);
}

// Linux keeps a folder per thread under /proc/self/task, whose `comm` file holds the thread's name
// and a line feed.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    auto name = read_text(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

TEST(OutputLines, ReadersRunOnTwoThreadsTellingTheirStreamsApart) {
  TempDir dir;
  RecordingAppHandle app(dir.path(), system_clock());
  auto child = spawn_orchestrator(app, fake_orchestrator(), {{"FAKE_ORCH_PORTS", ""}});
  ASSERT_TRUE(child);
  FakeGuard guard(std::move(*child));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<std::string> names;
  auto has = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  // A new thread may not carry its name yet, so the list is read again until both names show up or
  // five seconds have passed.
  do {
    names = thread_names();
  } while (!(has(kStdoutReaderThread) && has(kStderrReaderThread)) && std::chrono::steady_clock::now() < end);
  EXPECT_TRUE(has(kStdoutReaderThread));
  EXPECT_TRUE(has(kStderrReaderThread));
}

}  // namespace
}  // namespace corvanta::orchestrator
