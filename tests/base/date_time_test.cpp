// The RFC 2822 form of an instant in UTC, as the next-run answer shows it.
#include "base/date_time.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

namespace corvanta::date_time {
namespace {

TEST(Rfc2822, WritesWeekdayDayMonthYearTimeAndTheZeroOffset) {
  using namespace std::chrono;
  const std::pair<sys_seconds, const char*> rows[] = {
      {sys_seconds(seconds(0)), "Thu, 1 Jan 1970 00:00:00 +0000"},
      {date::sys_days(date::year(2026) / 12 / 27) + hours(0) + minutes(5) + seconds(34), "Sun, 27 Dec 2026 00:05:34 +0000"},
      {date::sys_days(date::year(2028) / 2 / 29) + hours(23) + minutes(59) + seconds(59), "Tue, 29 Feb 2028 23:59:59 +0000"},
  };
  for (const auto& [when, text] : rows) EXPECT_EQ(format_rfc2822_utc(when), text);
}

}  // namespace
}  // namespace corvanta::date_time
