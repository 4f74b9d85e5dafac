// Cron texts: the next run in a fixed zone across both changes of its offset, names, "#",
// years, days that never come, and a parser that answers every text with a schedule or an error.
#include "jobs/cron_schedule.hpp"

#include "base/rfc3339.hpp"

#include <random>
#include <string>
#include <vector>

#include <date/date.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvanta::jobs {
namespace {

using std::chrono::sys_seconds;
using ::testing::StartsWith;

// A text that does not parse records a failure and yields the epoch: EXPECT lets the helper go on
// and return a value, which ASSERT would not. Fractions of a second are dropped.
sys_seconds utc(const std::string& text) {
  auto parsed = parse_rfc3339(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::chrono::floor<std::chrono::seconds>(parsed->instant) : sys_seconds();
}

std::string show(std::optional<sys_seconds> t) { return t ? date::format("%Y-%m-%dT%H:%M:%SZ", *t) : "none"; }

// If the zone cannot be loaded, the failure is recorded and the default zone, UTC, stands in.
TimeZone berlin() {
  auto zone = TimeZone::named("Europe/Berlin");
  EXPECT_TRUE(zone) << zone.error().message();
  return zone ? *zone : TimeZone();
}

// The instants are UTC while the cron fields are local time. Weekdays count from Sunday as 1, so
// 6#2 is the second Friday, 9 January 2026, and its 12:00 CET is expected as 11:00Z.
struct NextRun {
  const char* cron;
  const char* after;
  const char* expected;  // "none": never again
  const char* why;
};

// Europe/Berlin in 2026: 02:00 CET becomes 03:00 CEST on 29 March (01:00Z); 03:00 CEST becomes
// 02:00 CET on 25 October (01:00Z).
TEST(CronSchedule, NextRunInBerlinAcrossBothChanges) {
  // In spring 02:30 does not exist, so the run moves to the jump at 01:00Z; asked again from
  // exactly 01:00Z, the answer is the next day, because the start instant itself is excluded. In
  // autumn 02:30 comes at 00:30Z and again at 01:30Z: a fixed hour runs only the first time, while
  // the hourly and quarter-hourly texts run through both passes.
  const NextRun table[] = {
      {"0 30 2 * * *", "2026-03-27T12:00:00Z", "2026-03-28T01:30:00Z", "02:30 CET"},
      {"0 30 2 * * *", "2026-03-28T12:00:00Z", "2026-03-29T01:00:00Z", "02:30 is skipped: runs at the change"},
      {"0 30 2 * * *", "2026-03-29T01:00:00Z", "2026-03-30T00:30:00Z", "02:30 CEST the next day"},
      {"0 0 * * * *", "2026-03-29T00:30:00Z", "2026-03-29T01:00:00Z", "hourly: 03:00 CEST right after 01:00 CET"},
      {"0 0 * * * *", "2026-03-29T01:00:00Z", "2026-03-29T02:00:00Z", "hourly, one hour of real time later"},
      {"0 30 2 * * *", "2026-10-24T12:00:00Z", "2026-10-25T00:30:00Z", "02:30 CEST, the first pass"},
      {"0 30 2 * * *", "2026-10-25T00:30:00Z", "2026-10-26T01:30:00Z", "the repeated 02:30 CET does not run"},
      {"0 0 * * * *", "2026-10-25T00:30:00Z", "2026-10-25T01:00:00Z", "hourly: 02:00 CET, the second pass"},
      {"0 0 * * * *", "2026-10-25T01:00:00Z", "2026-10-25T02:00:00Z", "hourly: 03:00 CET"},
      {"0 */15 * * * *", "2026-10-25T00:50:00Z", "2026-10-25T01:00:00Z", "every 15 min through the repeat"},
      {"0 0 9 ? * MON-FRI", "2026-03-27T09:00:00Z", "2026-03-30T07:00:00Z", "Friday's run is past: Monday, CEST"},
      {"0 0 12 ? * 6#2", "2026-01-01T00:00:00Z", "2026-01-09T11:00:00Z", "the second Friday of January"},
      {"0 0 0 13 * FRI", "2026-02-01T00:00:00Z", "2026-02-05T23:00:00Z", "both day fields: either one"},
      {"0 0 0 1 1 ? 2027", "2026-06-01T00:00:00Z", "2026-12-31T23:00:00Z", "a year field"},
      {"0 0 0 1 1 ? 2025", "2026-06-01T00:00:00Z", "none", "a year that is over"},
      {"0 0 0 30 2 ?", "2026-01-01T00:00:00Z", "none", "30 February never comes"},
      {"0 0 0 29 feb ?", "2026-01-01T00:00:00Z", "2028-02-28T23:00:00Z", "the next leap day; names in any case"},
      {"15,45 0/20 8-10 * jan-mar,DEC sun", "2026-01-03T07:41:00Z", "2026-01-04T07:00:15Z", "lists, steps, ranges"},
  };
  const TimeZone zone = berlin();
  for (const auto& row : table) {
    auto schedule = CronSchedule::parse(row.cron);
    ASSERT_TRUE(schedule) << row.cron << ": " << schedule.error().message();
    EXPECT_EQ(show(schedule->next_after(utc(row.after), zone)), row.expected) << row.cron << " after " << row.after
                                                                               << " (" << row.why << ")";
  }
}

TEST(CronSchedule, UtcIsTheZoneWithoutChanges) {
  auto schedule = CronSchedule::parse("0 30 2 * * *");
  ASSERT_TRUE(schedule);
  // The same night in Berlin has no 02:30; in UTC the run keeps its written time.
  EXPECT_EQ(show(schedule->next_after(utc("2026-03-29T00:00:00Z"), TimeZone())), "2026-03-29T02:30:00Z");
  EXPECT_EQ(TimeZone().name(), "UTC");
  EXPECT_FALSE(TimeZone::named("Nowhere/Atlantis"));
}

TEST(CronSchedule, FaultyTextsAreRefusedWithTheirFault) {
  // Messages are compared whole, so any rewording in the parser must be repeated here. Fields are
  // numbered from 1, and the five-field form without seconds is refused. The eleven-digit value
  // does not fit 32 bits and must still be reported as written, not wrapped into range.
  const std::pair<const char*, const char*> table[] = {
      {"", "expected 6 or 7 fields, found 0"},
      {"* * * * *", "expected 6 or 7 fields, found 5"},
      {"* * * * * * * *", "expected 6 or 7 fields, found 8"},
      {"60 * * * * *", "field 1 (seconds): 60 is out of range 0-59"},
      {"* 61 * * * *", "field 2 (minutes): 61 is out of range 0-59"},
      {"* * 24 * * *", "field 3 (hours): 24 is out of range 0-23"},
      {"* * * 0 * *", "field 4 (day of month): 0 is out of range 1-31"},
      {"* * * * 13 *", "field 5 (month): 13 is out of range 1-12"},
      {"* * * * * 0", "field 6 (day of week): 0 is out of range 1-7"},
      {"* * * * * * 1969", "field 7 (year): 1969 is out of range 1970-2199"},
      {"*/0 * * * * *", "field 1 (seconds): the step 0 is out of range"},
      {"30-10 * * * * *", "field 1 (seconds): the range 30-10 runs backwards"},
      {"? * * * * *", "field 1 (seconds): \"?\" stands alone in a day field"},
      {"* * * 1#2 * *", "field 4 (day of month): \"#\" is allowed only in the day-of-week field"},
      {"* * * * * MON#6", "field 6 (day of week): \"#\" takes a number from 1 to 5"},
      {"1,,2 * * * * *", "field 1 (seconds): an empty item"},
      {"* * * * FOO *", "field 5 (month): FOO is not a value"},
      {"* * * * * L", "field 6 (day of week): L is not a value"},
      {"99999999999 * * * * *", "field 1 (seconds): 99999999999 is out of range 0-59"},
      {"1/x * * * * *", "field 1 (seconds): a step must be a number"},
  };
  for (const auto& [text, fault] : table) {
    auto schedule = CronSchedule::parse(text);
    ASSERT_FALSE(schedule) << text;
    EXPECT_EQ(schedule.error().message(), fault) << text;
  }
}

// Every text, however wild, is answered with a schedule or an error; every schedule's next run
// lies after the asked instant and matches the text.
TEST(CronSchedule, RobustAgainstArbitraryTexts) {
  // Nothing here says which texts parse; the loop accepts either outcome. The first is built with
  // a length because a plain literal would end at its null character. The last two look for rare
  // days: a 31st in months of 30 days, and a fifth Sunday in 2199, the last year allowed.
  const std::vector<std::string> hostile = {
      std::string(1, '\0'), "\xff\xfe * * * * *", "* * * * * \xe2\x82\xac", std::string(10000, '*'),
      std::string(5000, ','), "-1 * * * * *", "1- * * * * *", "-* * * * * *", "*/ * * * * *", "/5 * * * * *",
      "5/5/5 * * * * *", "# * * * * *", "* * * * * #", "* * * * * MON#", "* * * * * #1", "1-2-3 * * * * *",
      "\t0\t0\t0\t*\t*\t?\t", "*,*,* * * * * *", "0 0 0 31 4,6,9,11 ?", "0 0 0 ? * 1#5 2199",
  };
  for (const auto& text : hostile) {
    auto schedule = CronSchedule::parse(text);
    if (schedule) {
      const auto next = schedule->next_after(utc("2026-01-01T00:00:00Z"), TimeZone());
      if (next) {
        EXPECT_GT(*next, utc("2026-01-01T00:00:00Z")) << text;
      }
    } else {
      EXPECT_FALSE(schedule.error().message().empty());
      EXPECT_EQ(schedule.error().message().find('\n'), std::string::npos) << "one line for any input";
    }
  }

  // The fixed seed gives the same number sequence on every run, so a failure can be repeated.
  std::mt19937 random(13);
  const std::string junk = "0123456789*,?/-# LMONFEBsunx\t\xc3";
  // Each field's range, one wider at the top so that some values fall outside.
  const std::pair<unsigned, unsigned> ranges[] = {{0, 60}, {0, 60}, {0, 24}, {1, 32}, {1, 13}, {1, 8}, {2025, 2031}};
  // Shared by both lambdas below: the loop must set it before each call of item. It stays under 7,
  // the number of ranges, as a text gets at most seven items.
  std::size_t field = 0;
  auto number = [&] {
    const auto [lo, hi] = ranges[field];
    // The added 1 makes the upper end reachable: for seconds, a remainder by 61 gives 0 to 60, and
    // 60 is refused.
    return std::to_string(lo + random() % (hi - lo + 1));
  };
  // Items built from the syntax's own pieces, some out of range, some with junk thrown in.
  auto item = [&]() -> std::string {
    // Draws 8 to 11 fall to the default, so a third of the items are plain numbers.
    switch (random() % 12) {
      case 0: return "*";
      // Indexes 3 and 5 are the two day fields, the only ones where "?" may stand.
      case 1: return field == 3 || field == 5 ? "?" : "*";
      case 2: return "*/" + number();
      // The ends are drawn separately, so some ranges run backwards and take the error path.
      case 3: return number() + "-" + number();
      case 4: return number() + "/" + number();
      case 5: return number() + "," + number();
      case 6: return (random() % 2 ? "MON" : "feb") + std::string(random() % 3 ? "" : "#2");
      case 7: {
        std::string j;
        // The bound is drawn anew before each pass: the first pass always runs and a fifth never
        // does, giving 1 to 4 characters. A space among them can split the item, turning five
        // fields into six.
        for (int k = 0; k < 1 + static_cast<int>(random() % 4); ++k) j += junk[random() % junk.size()];
        return j;
      }
      default: return number();
    }
  };
  const auto after = utc("2026-06-15T10:20:30Z");
  int parsed = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    // Five, six or seven items; five are normally one too few.
    const int fields = 5 + static_cast<int>(random() % 3);
    for (int f = 0; f < fields; ++f) {
      field = static_cast<std::size_t>(f);
      text += (f ? " " : "") + item();
    }
    auto schedule = CronSchedule::parse(text);
    if (!schedule) continue;
    ++parsed;
    const auto next = schedule->next_after(after, TimeZone());
    // No next run is a valid answer, for example when the year field is 2025, before the start
    // instant.
    if (!next) continue;
    EXPECT_GT(*next, after) << text;
    // matches takes local time; the zone is UTC, so the instant's seconds can be relabelled as
    // local without an offset.
    EXPECT_TRUE(schedule->matches(date::local_seconds(next->time_since_epoch()))) << text;
  }
  // Refused texts are skipped above, so without this count a parser that refused everything would
  // pass.
  EXPECT_GT(parsed, 50) << "the generator reaches the schedules, not only the errors";
}

}  // namespace
}  // namespace corvanta::jobs
