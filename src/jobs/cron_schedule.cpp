/*
 * Parses cron expressions of six or seven fields and finds the times they name.
 * CronSchedule::parse() splits the text, has a FieldParser check each field and stores the allowed
 * values as bit sets. next_after() walks the time zone's periods of constant offset, lets
 * next_local() search the local calendar within each, and turns the hit back into an instant.
 * matches() tests a single local time against the same sets. A TimeZone without a zone behaves as
 * UTC.
 */
#include "jobs/cron_schedule.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <date/date.h>
#include <date/tz.h>

namespace corvanta::jobs {
namespace {

using date::days;
using date::local_days;
using date::local_seconds;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// Years are stored as distances from this one, so 1970 is index 0 and 2199 is index 229.
constexpr int first_year = 1970;
constexpr int last_year = 2199;

// Instants outside these bounds are never asked for; they keep sums of offsets from overflowing.
const sys_seconds earliest_instant = date::sys_days(date::year(1900) / 1 / 1);
// An exclusive end: the first moment of the year after last_year, where next_after() stops
// searching.
const sys_seconds latest_instant = date::sys_days(date::year(last_year + 1) / 1 / 1);

struct FieldSpec {
  const char* name;
  unsigned min;
  unsigned max;
  const std::array<std::string_view, 12>* names;  // value min + index; none: numbers only
  bool day_field;      // takes "?"
  bool weekday_field;  // takes "#"
};

constexpr std::array<std::string_view, 12> month_names{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// The field's lowest value is 1, so SUN is 1 and SAT is 7. The unused entries are empty, and
// value() skips them.
constexpr std::array<std::string_view, 12> weekday_names{"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};  // the rest unused

// The order is that of the fields in the text: parse() picks the entry by a field's position and
// later reads the results by the same numbers.
constexpr std::array<FieldSpec, 7> field_specs{{
    {"seconds", 0, 59, nullptr, false, false},
    {"minutes", 0, 59, nullptr, false, false},
    {"hours", 0, 23, nullptr, false, false},
    {"day of month", 1, 31, nullptr, true, false},
    {"month", 1, 12, &month_names, false, false},
    {"day of week", 1, 7, &weekday_names, true, true},
    {"year", first_year, last_year, nullptr, false, false},
}};

struct ParsedField {
  std::vector<bool> values;  // index = value - min
  // Weekday (1 to 7) and occurrence in the month (1 to 5), from items such as "FRI#3".
  std::vector<std::pair<unsigned, unsigned>> nth;
  // False only for a field that is just "*" or "?". A field like "1-31" allows the same values yet
  // stays restricted, which changes how day_matches() combines the two day fields.
  bool restricted = true;
};

class FieldParser {
 public:
  FieldParser(const FieldSpec& spec, std::size_t index) : spec_(spec), index_(index) {}

  Result<ParsedField> parse(std::string_view text) {
    ParsedField out;
    out.values.assign(spec_.max - spec_.min + 1, false);
    if (text == "*" || (spec_.day_field && text == "?")) {
      out.values.assign(out.values.size(), true);
      out.restricted = false;
      return out;
    }
    std::size_t start = 0;
    while (true) {
      // A trailing comma leaves an empty last item, as in "1,", and parse_item() refuses it.
      const std::size_t comma = text.find(',', start);
      const std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
      CORVANTA_TRY_VOID(parse_item(item, out));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return out;
  }

 private:
  std::unexpected<Error> fault(std::string_view what) const {
    return failf("field {} ({}): {}", index_ + 1, spec_.name, what);
  }

  // A number or, where the field has them, a name; within the field's range.
  Result<unsigned> value(std::string_view text) const {
    if (text.empty()) return fault("a value is missing");
    if (std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      // The limit of four digits keeps the sum below from overflowing. Leading zeros count, so
      // "00005" is refused.
      if (text.size() > 4) return fault(fmt::format("{} is out of range {}-{}", shown(text), spec_.min, spec_.max));
      unsigned v = 0;
      for (char c : text) v = v * 10 + static_cast<unsigned>(c - '0');
      if (v < spec_.min || v > spec_.max) return fault(fmt::format("{} is out of range {}-{}", v, spec_.min, spec_.max));
      return v;
    }
    // Names match in any letter case: "mon" is found at index 1 and, with a minimum of 1, gives 2.
    if (spec_.names && text.size() == 3) {
      std::string upper;
      for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (std::size_t k = 0; k < spec_.names->size(); ++k)
        if (!(*spec_.names)[k].empty() && (*spec_.names)[k] == upper) return spec_.min + static_cast<unsigned>(k);
    }
    return fault(fmt::format("{} is not a value", shown(text)));
  }

  // A short word of letters and digits is shown as it is; anything else is only named, so an
  // error text stays one short line whatever the input was.
  static std::string shown(std::string_view text) {
    const bool plain = text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) {
                         return std::isalnum(static_cast<unsigned char>(c));
                       });
    return plain ? std::string(text) : std::string("an item");
  }

  Status parse_item(std::string_view item, ParsedField& out) const {
    if (item.empty()) return fault("an empty item");
    // "FRI#3" is stored as the pair (6, 3) and sets nothing in `values`. As "#" is handled before
    // "/", an item like "FRI#3/2" fails on the length of its number.
    if (const auto hash = item.find('#'); hash != std::string_view::npos) {
      if (!spec_.weekday_field) return fault("\"#\" is allowed only in the day-of-week field");
      const unsigned weekday = CORVANTA_TRY(value(item.substr(0, hash)));
      const std::string_view n = item.substr(hash + 1);
      if (n.size() != 1 || n[0] < '1' || n[0] > '5') return fault("\"#\" takes a number from 1 to 5");
      out.nth.emplace_back(weekday, static_cast<unsigned>(n[0] - '0'));
      return {};
    }
    std::string_view range = item;
    unsigned step = 1;
    bool stepped = false;
    if (const auto slash = item.find('/'); slash != std::string_view::npos) {
      range = item.substr(0, slash);
      const std::string_view step_text = item.substr(slash + 1);
      if (step_text.empty() || step_text.size() > 4 ||
          !std::all_of(step_text.begin(), step_text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return fault("a step must be a number");
      step = 0;
      for (char c : step_text) step = step * 10 + static_cast<unsigned>(c - '0');
      // A step may be at most the count of the field's values, 60 for seconds. Zero has to be
      // refused because the loop below would not advance.
      if (step == 0 || step > spec_.max - spec_.min + 1) return fault(fmt::format("the step {} is out of range", step));
      stepped = true;
    }
    unsigned lo = spec_.min, hi = spec_.max;
    // A lone "?" was accepted in parse(), so one that arrives here is part of a list or has a
    // step.
    if (range == "?") return fault("\"?\" stands alone in a day field");
    if (range != "*") {
      if (const auto dash = range.find('-'); dash != std::string_view::npos) {
        lo = CORVANTA_TRY(value(range.substr(0, dash)));
        hi = CORVANTA_TRY(value(range.substr(dash + 1)));
        // Ranges do not wrap around: "FRI-MON" is 6-2 and is refused.
        if (lo > hi) return fault(fmt::format("the range {}-{} runs backwards", lo, hi));
      } else {
        lo = CORVANTA_TRY(value(range));
        // A single value with a step runs on to the field's maximum: "5/20" in the seconds field
        // gives 5, 25 and 45, while "5" gives just 5.
        hi = stepped ? spec_.max : lo;
      }
    }
    // Items of a list add to the same set, so overlapping or repeated ones do no harm.
    for (unsigned v = lo; v <= hi; v += step) out.values[v - spec_.min] = true;
    return {};
  }

  const FieldSpec& spec_;
  std::size_t index_;
};

// With the field's own minimum the bit number is the value itself, so bit 0 of the days, months
// and weekdays stays clear. The years pass 0 and keep their distance from 1970.
template <std::size_t N>
void fill(std::bitset<N>& bits, const ParsedField& field, unsigned min) {
  for (std::size_t k = 0; k < field.values.size(); ++k)
    if (field.values[k]) bits.set(k + min);
}

// The first set bit after `from` (exclusive), or none.
template <std::size_t N>
std::optional<unsigned> next_set(const std::bitset<N>& bits, unsigned from, unsigned limit) {
  for (unsigned k = from + 1; k <= limit && k < N; ++k)
    if (bits[k]) return k;
  return std::nullopt;
}

}  // namespace

// ---- TimeZone ---------------------------------------------------------------------------------

Result<TimeZone> TimeZone::named(std::string_view name) {
  try {
    return TimeZone(date::locate_zone(name));
  } catch (const std::exception& e) {
    return failf("unknown time zone {}: {}", name, e.what());
  }
}

// If the system's zone cannot be determined, the result is a TimeZone without a zone, which means
// UTC.
TimeZone TimeZone::local() {
  try {
    return TimeZone(date::current_zone());
  } catch (const std::exception&) {
    return TimeZone();
  }
}

std::string TimeZone::name() const { return zone_ ? std::string(zone_->name()) : std::string("UTC"); }

TimeZone::Period TimeZone::period_at(sys_seconds when) const {
  // Without a zone there is one period over the whole range, so next_after() sees no change of
  // offset.
  if (!zone_) return {earliest_instant, latest_instant, seconds(0)};
  const auto info = zone_->get_info(when);
  // A begin equal to earliest_instant also tells next_after() that there is no earlier period to
  // ask about.
  return {std::max(info.begin, earliest_instant), std::min(info.end, latest_instant), info.offset};
}

// ---- CronSchedule -----------------------------------------------------------------------------

Result<CronSchedule> CronSchedule::parse(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // Runs of spaces and tabs separate fields as one, and blanks at either end are ignored.
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size()) break;
    std::size_t end = i;
    while (end < text.size() && !blank(text[end])) ++end;
    fields.push_back(text.substr(i, end - i));
    i = end;
  }
  if (fields.size() != 6 && fields.size() != 7)
    return failf("expected 6 or 7 fields, found {}", fields.size());

  CronSchedule s;
  std::array<ParsedField, 7> parsed;
  // The first faulty field ends the parse with its error.
  for (std::size_t k = 0; k < fields.size(); ++k)
    parsed[k] = CORVANTA_TRY(FieldParser(field_specs[k], k).parse(fields[k]));
  fill(s.seconds_, parsed[0], 0);
  fill(s.minutes_, parsed[1], 0);
  fill(s.hours_, parsed[2], 0);
  fill(s.days_, parsed[3], 1);
  fill(s.months_, parsed[4], 1);
  fill(s.weekdays_, parsed[5], 1);
  s.nth_weekdays_ = parsed[5].nth;
  s.days_restricted_ = parsed[3].restricted;
  s.weekdays_restricted_ = parsed[5].restricted;
  // Without a seventh field, the year places no limit.
  if (fields.size() == 7) fill(s.years_, parsed[6], 0);  // bit k: the year 1970 + k
  else s.years_.set();
  return s;
}

// If both day fields are restricted, either one is enough: day 1 together with MON matches the
// first of the month and every Monday. If one is open, only the other decides.
bool CronSchedule::day_matches(unsigned day, unsigned weekday) const {
  if (!days_restricted_ && !weekdays_restricted_) return true;
  const bool by_day = days_[day];
  // The occurrence of a weekday follows from the day: days 1 to 7 give 1, days 8 to 14 give 2, and
  // day 15 gives (15 - 1) / 7 + 1 = 3. A field made only of "#" items has no weekday bits, so the
  // pairs alone decide.
  bool by_weekday = weekdays_[weekday];
  for (const auto& [w, n] : nth_weekdays_)
    if (w == weekday && (day - 1) / 7 + 1 == n) by_weekday = true;
  if (days_restricted_ && weekdays_restricted_) return by_day || by_weekday;
  return days_restricted_ ? by_day : by_weekday;
}

bool CronSchedule::matches(local_seconds when) const {
  const auto day = date::floor<days>(when);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss tod(when - day);
  const int year = static_cast<int>(ymd.year());
  // The range is tested first because the index is only valid from first_year on.
  if (year < first_year || year > last_year || !years_[static_cast<std::size_t>(year - first_year)]) return false;
  const unsigned month = static_cast<unsigned>(ymd.month());
  if (!months_[month]) return false;
  // The library counts weekdays from Sunday as 0, the sets from Sunday as 1.
  if (!day_matches(static_cast<unsigned>(ymd.day()), date::weekday(day).c_encoding() + 1)) return false;
  return hours_[static_cast<std::size_t>(tod.hours().count())] && minutes_[static_cast<std::size_t>(tod.minutes().count())] &&
         seconds_[static_cast<std::size_t>(tod.seconds().count())];
}

// Answers the first match at or after `from`. Fields are tested from the year down to the second;
// the first that fails moves `t` to the start of its next candidate, and all tests begin again,
// since a carry can change the larger fields. For 09:30:00 daily, starting at 10:00:00: no later
// hour fits, so `t` becomes the next midnight, then 09:00:00, then 09:30:00, which is returned.
std::optional<local_seconds> CronSchedule::next_local(local_seconds from) const {
  local_seconds t = from;
  // Dates that do not exist, such as 30 February, end when the search passes last_year. The 230
  // years hold about 84,000 days, so even moving a day at a time gets there within this bound.
  for (int guard = 0; guard < 400'000; ++guard) {
    const auto day = date::floor<days>(t);
    const date::year_month_day ymd(day);
    const int year = static_cast<int>(ymd.year());
    if (year > last_year) return std::nullopt;
    if (year < first_year) {
      t = local_days(date::year(first_year) / 1 / 1);
      continue;
    }
    if (!years_[static_cast<std::size_t>(year - first_year)]) {
      auto next = next_set(years_, static_cast<unsigned>(year - first_year), last_year - first_year);
      if (!next) return std::nullopt;
      t = local_days(date::year(first_year + static_cast<int>(*next)) / 1 / 1);
      continue;
    }
    const unsigned month = static_cast<unsigned>(ymd.month());
    if (!months_[month]) {
      // With no later month set, the search goes on from 1 January of the next year, whose own bit
      // is then tested.
      auto next = next_set(months_, month, 12);
      t = next ? local_days(date::year(year) / date::month(*next) / 1) : local_days(date::year(year + 1) / 1 / 1);
      continue;
    }
    if (!day_matches(static_cast<unsigned>(ymd.day()), date::weekday(day).c_encoding() + 1)) {
      t = day + days(1);
      continue;
    }
    const date::hh_mm_ss tod(t - day);
    const auto hour = static_cast<unsigned>(tod.hours().count());
    if (!hours_[hour]) {
      auto next = next_set(hours_, hour, 23);
      // Starting from the day drops the minutes and seconds, so an earlier match within the new
      // hour is not missed.
      t = next ? day + hours(*next) : day + days(1);
      continue;
    }
    const auto minute = static_cast<unsigned>(tod.minutes().count());
    if (!minutes_[minute]) {
      auto next = next_set(minutes_, minute, 59);
      // In hour 23 this adds 24 hours, which is the next midnight; the arithmetic does the carry.
      t = next ? day + hours(hour) + minutes(*next) : day + hours(hour + 1);
      continue;
    }
    const auto second = static_cast<unsigned>(tod.seconds().count());
    if (!seconds_[second]) {
      auto next = next_set(seconds_, second, 59);
      t = next ? day + hours(hour) + minutes(minute) + seconds(*next) : day + hours(hour) + minutes(minute + 1);
      continue;
    }
    return t;
  }
  return std::nullopt;
}

// The result is strictly later than `after`, so passing the last run back in gives the following
// one.
std::optional<sys_seconds> CronSchedule::next_after(sys_seconds after, const TimeZone& zone) const {
  // A schedule that allows all hours simply follows elapsed time: it gets no substitute run for a
  // gap, and it runs in both passes of a repeated hour. The special cases below are for schedules
  // that name hours.
  const bool names_hours = !hours_.all();
  auto to_local = [](sys_seconds s, seconds offset) { return local_seconds((s + offset).time_since_epoch()); };
  sys_seconds s = std::max(after + seconds(1), earliest_instant);
  while (s < latest_instant) {
    const auto period = zone.period_at(s);
    // The first period has none before it and is compared with itself, so no change is seen there.
    const auto before = period.begin > earliest_instant ? zone.period_at(period.begin - seconds(1)).offset : period.offset;
    // The test for the period's exact start gives the substitute run just once: a search that
    // begins later in the period does not repeat it.
    if (names_hours && s == period.begin && before < period.offset) {
      // A forward change: local times in the gap never occur; a match there runs at the change.
      const auto gap_start = to_local(period.begin, before), gap_end = to_local(period.begin, period.offset);
      // Take a change from +1 to +2 hours at 02:00 local time, which skips 02:00 to 03:00. A daily
      // 02:30 falls in the gap and runs at the moment of the change, when clocks show 03:00.
      // Several matches in one gap still make a single run.
      if (auto hit = next_local(gap_start); hit && *hit < gap_end) return period.begin;
    }
    const auto local_end = to_local(period.end, period.offset);
    // After a backward change, the local times up to this one already had their first pass.
    const auto repeated_until = to_local(period.begin, before);
    auto found = next_local(to_local(s, period.offset));
    // A match at or past the local end belongs to the next period, where another offset applies,
    // so it is not converted here.
    while (found && *found < local_end) {
      // Take a change from +2 to +1 hours at 03:00, which sets clocks back to 02:00. A daily 02:30
      // already ran in the first pass, so the second 02:30 is skipped and the search resumes at
      // 03:00.
      if (names_hours && before > period.offset && *found < repeated_until) {
        found = next_local(repeated_until);
        continue;
      }
      return sys_seconds((*found - period.offset).time_since_epoch());
    }
    // Going on from exactly the next period's start is what lets the gap test above see the
    // change.
    s = period.end;
  }
  return std::nullopt;
}

}  // namespace corvanta::jobs
