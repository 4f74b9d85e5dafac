/*
 * Builds an RFC 2822 text by splitting a UTC time into calendar day and time of day; names come
 * from fixed English tables, so the locale plays no part.
 */
#include "base/date_time.hpp"

#include <array>

#include <date/date.h>
#include <fmt/format.h>

namespace corvanta::date_time {
std::string format_rfc2822_utc(std::chrono::sys_seconds when) {
  static constexpr std::array<std::string_view, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor rounds towards the past, so times before 1970 work too: one second before the epoch
  // gives 31 Dec 1969, 23:59:59.
  const auto days = date::floor<date::days>(when);
  const date::year_month_day ymd(days);
  const date::hh_mm_ss tod(when - days);
  const date::weekday wd(days);
  // c_encoding counts from Sunday as 0, like the table; months count from 1, hence the minus one.
  return fmt::format("{}, {} {} {:04} {:02}:{:02}:{:02} +0000", weekdays[wd.c_encoding()],
                     static_cast<unsigned>(ymd.day()), months[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()), tod.hours().count(), tod.minutes().count(),
                     tod.seconds().count());
}

}  // namespace corvanta::date_time
