#include <gtest/gtest.h>

#include <regex>

#include "base/log.hpp"

namespace corvanta::log {
namespace {

TEST(LogLine, HasDateTimeLevelTargetAndMessage) {
  Capture capture;
  info("desktop::orchestrator::config", "Loaded {} settings", 3);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(std::regex_match(records[0].line,
                               std::regex(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[desktop::orchestrator::config\] Loaded 3 settings)")))
      << records[0].line;
}

}  // namespace
}  // namespace corvanta::log
