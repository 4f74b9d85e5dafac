#include "base/date_time.hpp"

#include <array>

#include <date/date.h>
#include <fmt/format.h>

namespace corvanta::date_time {
namespace {

constexpr std::string_view premature = "premature end of input";
constexpr std::string_view invalid = "input contains invalid characters";
constexpr std::string_view trailing = "trailing input";
constexpr std::string_view out_of_range = "input is out of range";

// Reads the text left to right; the first fault found is the answer.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Exactly `n` digits.
  Result<int> digits(int n) {
    int value = 0;
    for (int k = 0; k < n; ++k) {
      if (at_end()) return fail(std::string(premature));
      const char c = text_[pos_];
      if (c < '0' || c > '9') return fail(std::string(invalid));
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }

  // One of the characters in `allowed`.
  Result<char> one_of(std::string_view allowed) {
    if (at_end()) return fail(std::string(premature));
    const char c = text_[pos_];
    if (allowed.find(c) == std::string_view::npos) return fail(std::string(invalid));
    ++pos_;
    return c;
  }

  // The digits of a fraction after its ".", as nanoseconds (digits past the ninth dropped).
  Result<std::int64_t> fraction() {
    std::int64_t nanos = 0;
    int count = 0;
    while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (count < 9) nanos = nanos * 10 + (text_[pos_] - '0');
      ++count;
      ++pos_;
    }
    if (count == 0) return at_end() ? fail(std::string(premature)) : fail(std::string(invalid));
    for (int k = count; k < 9; ++k) nanos *= 10;
    return nanos;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<OffsetDateTime> parse_rfc3339(std::string_view text) {
  Reader r(text);
  const int year = CORVANTA_TRY(r.digits(4));
  CORVANTA_TRY(r.one_of("-"));
  const int month = CORVANTA_TRY(r.digits(2));
  CORVANTA_TRY(r.one_of("-"));
  const int day = CORVANTA_TRY(r.digits(2));
  CORVANTA_TRY(r.one_of("Tt "));
  const int hour = CORVANTA_TRY(r.digits(2));
  CORVANTA_TRY(r.one_of(":"));
  const int minute = CORVANTA_TRY(r.digits(2));
  CORVANTA_TRY(r.one_of(":"));
  const int second = CORVANTA_TRY(r.digits(2));
  std::int64_t nanos = 0;
  if (!r.at_end() && r.peek() == '.') {
    CORVANTA_TRY(r.one_of("."));
    nanos = CORVANTA_TRY(r.fraction());
  }
  const char zone = CORVANTA_TRY(r.one_of("Zz+-"));
  int offset_minutes = 0;
  if (zone == '+' || zone == '-') {
    const int oh = CORVANTA_TRY(r.digits(2));
    CORVANTA_TRY(r.one_of(":"));
    const int om = CORVANTA_TRY(r.digits(2));
    if (oh > 23 || om > 59) return fail(std::string(out_of_range));
    offset_minutes = (oh * 60 + om) * (zone == '-' ? -1 : 1);
  }
  if (!r.at_end()) return fail(std::string(trailing));

  const date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                                 date::day(static_cast<unsigned>(day))};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return fail(std::string(out_of_range));
  using namespace std::chrono;
  const auto local = date::sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) + nanoseconds(nanos);
  return OffsetDateTime{SysNanos(local.time_since_epoch()) - minutes(offset_minutes), minutes(offset_minutes)};
}

std::string format_rfc2822_utc(std::chrono::sys_seconds when) {
  static constexpr std::array<std::string_view, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto days = date::floor<date::days>(when);
  const date::year_month_day ymd(days);
  const date::hh_mm_ss tod(when - days);
  const date::weekday wd(days);
  return fmt::format("{}, {} {} {:04} {:02}:{:02}:{:02} +0000", weekdays[wd.c_encoding()],
                     static_cast<unsigned>(ymd.day()), months[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()), tod.hours().count(), tod.minutes().count(),
                     tod.seconds().count());
}

}  // namespace corvanta::date_time
