/*
 * Checks the layout of a log line and which levels are kept for which target. Lines go through the
 * logger into a Capture, or straight through format_line when the test has to choose the time.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "base/log.hpp"

namespace corvanta::log {
namespace {

using std::chrono::system_clock;

TEST(LogLine, HasDateTimeLevelTargetAndMessage) {
  Capture capture;
  info("desktop::orchestrator::config", "Loaded {} settings", 3);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  // regex_match must cover the whole line, so extra text before or after it fails too.
  EXPECT_TRUE(std::regex_match(
      records[0].line,
      std::regex(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[desktop::orchestrator::config\] Loaded 3 settings)")))
      << records[0].line;
  EXPECT_EQ(records[0].target, "desktop::orchestrator::config");
  EXPECT_EQ(records[0].message, "Loaded 3 settings");
}

TEST(LogLine, UsesLocalTimeToTheSecond) {
  // 2026-03-04 05:06:07.890 UTC; the expected civil time comes from the C library's own zone.
  auto when = system_clock::from_time_t(1772600767) + std::chrono::milliseconds(890);
  // The extra 890 ms must not show: in UTC the line reads 05:06:07, not 05:06:08.
  std::time_t t = system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char expected[64];
  std::strftime(expected, sizeof expected, "[%Y-%m-%d][%H:%M:%S]", &tm);

  EXPECT_EQ(format_line(Level::warn, "desktop", "hello", when), std::string(expected) + "[WARN][desktop] hello");
}

TEST(LogLine, LevelNames) {
  auto when = system_clock::from_time_t(0);
  for (auto [level, name] : {std::pair{Level::error, "ERROR"}, {Level::warn, "WARN"}, {Level::info, "INFO"},
                             {Level::debug, "DEBUG"}, {Level::trace, "TRACE"}}) {
    // The search starts at the bracket that closes the time, for example "][WARN][x] m", so the
    // local zone does not matter.
    EXPECT_NE(format_line(level, "x", "m", when).find(std::string("][") + name + "][x] m"), std::string::npos) << name;
  }
}

TEST(LogLevels, HttpClientLibraryOnlyFromInfoEverythingElseAtEveryLevel) {
  // The rule covers "curl" and targets below it such as "curl::multi", but not a name that merely
  // begins with the same letters, such as "curlish".
  struct Case {
    Level level;
    const char* target;
    bool kept;
  } cases[] = {
      {Level::trace, "desktop::supervisor", true}, {Level::debug, "orchestrator", true},
      {Level::trace, "webview", true},             {Level::trace, "curl", false},
      {Level::debug, "curl", false},               {Level::info, "curl", true},
      {Level::error, "curl", true},                {Level::debug, "curl::multi", false},
      {Level::debug, "curlish", true},
  };
  Capture capture;
  for (const auto& c : cases) {
    // Emptied for each case, so the count is exactly 0 or 1.
    capture.clear();
    write(c.level, c.target, "line");
    EXPECT_EQ(capture.records().size(), c.kept ? 1u : 0u) << c.target << " " << level_name(c.level);
  }
}

}  // namespace
}  // namespace corvanta::log
