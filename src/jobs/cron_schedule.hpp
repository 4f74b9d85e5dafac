// Cron texts of the task scheduler and the time zone they are read in.
//
// A cron text has six fields and an optional seventh, separated by blanks:
//   seconds (0-59) minutes (0-59) hours (0-23) day-of-month (1-31) month (1-12 or JAN-DEC)
//   day-of-week (1-7 or SUN-SAT, 1 = Sunday) [year (1970-2199)]
// Each field is a list of items separated by ",": "*" (every value), a value, a range "a-b",
// any of those followed by "/step" ("a/step" runs from a to the field's end); "?" (no
// restriction) in the two day fields; "weekday#n" (the n-th such weekday of the month, n 1-5)
// in the day-of-week field. Names are read in any letter case. When both day fields are
// restricted, a day matches either of them.
//
// Changes of the zone's offset: a schedule that names its hours (an hours field other than
// every hour) runs once per matching local time: a time that a forward change skips runs at the
// change itself, and a time that a backward change repeats runs at its first pass only. A
// schedule for every hour follows real time through both changes.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>

#include "base/result.hpp"

namespace date {
class time_zone;
}

namespace corvanta::jobs {

// A time zone given as a value: a zone of the system's time-zone database, or UTC.
class TimeZone {
 public:
  // UTC.
  TimeZone() = default;
  // A zone by its database name ("Europe/Berlin"); fails when the database does not know it.
  static Result<TimeZone> named(std::string_view name);
  // The machine's zone (from /etc/localtime); UTC when it cannot be found.
  static TimeZone local();

  std::string name() const;  // "UTC" for UTC

  // The offset in force at an instant and the span of instants [begin, end) it holds for.
  struct Period {
    std::chrono::sys_seconds begin;
    std::chrono::sys_seconds end;
    std::chrono::seconds offset;
  };
  Period period_at(std::chrono::sys_seconds when) const;

 private:
  explicit TimeZone(const date::time_zone* zone) : zone_(zone) {}
  const date::time_zone* zone_ = nullptr;  // the database's; none: UTC
};

class CronSchedule {
 public:
  // Fails with a description of the first fault ("field 2 (minutes): 61 is out of range 0-59").
  static Result<CronSchedule> parse(std::string_view text);

  // The first instant strictly after `after` at which the schedule runs in `zone`; none when it
  // never runs again (before the end of 2199).
  std::optional<std::chrono::sys_seconds> next_after(std::chrono::sys_seconds after, const TimeZone& zone) const;

  // Whether a local date and time (seconds since the local epoch) matches every field.
  bool matches(date::local_seconds when) const;

 private:
  // The earliest matching local time at or after `from`; none before the end of the years.
  std::optional<date::local_seconds> next_local(date::local_seconds from) const;
  // Day of the month 1-31, weekday 1-7 (Sunday = 1).
  bool day_matches(unsigned day, unsigned weekday) const;

  std::bitset<60> seconds_;
  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_;      // 1-31
  std::bitset<13> months_;    // 1-12
  std::bitset<8> weekdays_;   // 1-7, Sunday = 1
  std::vector<std::pair<unsigned, unsigned>> nth_weekdays_;  // (weekday 1-7, n 1-5)
  std::bitset<230> years_;    // 1970-2199
  bool days_restricted_ = false;
  bool weekdays_restricted_ = false;
};

}  // namespace corvanta::jobs
