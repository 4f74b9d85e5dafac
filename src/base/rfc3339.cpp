/*
 * Parses a timestamp in one left-to-right pass with a cursor that never backs up. Each step either
 * consumes characters or yields a Problem, which the TRY macros pass straight out, so the first
 * one met decides the error. Date and time ranges are checked only after the whole text has been
 * read. The public function turns the Problem into its message.
 */
#include "base/rfc3339.hpp"

#include <optional>

namespace corvanta {
namespace {

using namespace std::chrono;

enum class Problem { short_input, bad_character, out_of_range };

std::unexpected<Error> refuse(Problem problem) {
  switch (problem) {
    case Problem::short_input: return failf("{}premature end of input", rfc3339_error_prefix);
    case Problem::bad_character: return failf("{}input contains invalid characters", rfc3339_error_prefix);
    case Problem::out_of_range: break;
  }
  return failf("{}input is out of range", rfc3339_error_prefix);
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // `n` decimal digits as a number.
  Result<int, Problem> digits(std::size_t n) {
    // Callers ask for at most four digits, so the int can't overflow.
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (pos_ >= text_.size()) return std::unexpected(Problem::short_input);
      const char c = text_[pos_];
      if (c < '0' || c > '9') return std::unexpected(Problem::bad_character);
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }
  Result<char, Problem> any_of(std::string_view choices) {
    if (pos_ >= text_.size()) return std::unexpected(Problem::short_input);
    const char c = text_[pos_];
    if (choices.find(c) == std::string_view::npos) return std::unexpected(Problem::bad_character);
    ++pos_;
    return c;
  }
  Result<void, Problem> expect(std::string_view choices) {
    auto c = any_of(choices);
    if (!c) return std::unexpected(c.error());
    return {};
  }
  bool next_is(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool next_is_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  // Checks no bound, so it may follow only a successful next_is().
  void skip() { ++pos_; }
  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

Result<OffsetDateTime, Problem> read(std::string_view text) {
  Reader in(text);
  const int year = CORVANTA_TRY(in.digits(4));
  CORVANTA_TRY_VOID(in.expect("-"));
  const int month = CORVANTA_TRY(in.digits(2));
  CORVANTA_TRY_VOID(in.expect("-"));
  const int day = CORVANTA_TRY(in.digits(2));
  CORVANTA_TRY_VOID(in.expect("Tt "));
  const int hour = CORVANTA_TRY(in.digits(2));
  CORVANTA_TRY_VOID(in.expect(":"));
  const int minute = CORVANTA_TRY(in.digits(2));
  CORVANTA_TRY_VOID(in.expect(":"));
  const int second = CORVANTA_TRY(in.digits(2));

  nanoseconds fraction{0};
  if (in.next_is('.')) {
    in.skip();
    // A point needs at least one digit: a text ending at the point is too short, anything else
    // there is a bad character.
    if (!in.next_is_digit()) return std::unexpected(in.done() ? Problem::short_input : Problem::bad_character);
    // Nanoseconds per unit of the first fractional digit: .5 adds 5 * 100'000'000. It shrinks
    // tenfold per digit and is 0 from the tenth on, so further digits are consumed but add
    // nothing.
    long long scale = 100'000'000;
    while (in.next_is_digit()) {
      const int d = CORVANTA_TRY(in.digits(1));
      fraction += nanoseconds(d * scale);
      scale /= 10;
    }
  }

  minutes offset{0};
  const char zone = CORVANTA_TRY(in.any_of("Zz+-"));
  if (zone == '+' || zone == '-') {
    const int oh = CORVANTA_TRY(in.digits(2));
    CORVANTA_TRY_VOID(in.expect(":"));
    const int om = CORVANTA_TRY(in.digits(2));
    if (oh > 23 || om > 59) return std::unexpected(Problem::out_of_range);
    offset = hours(oh) + minutes(om);
    if (zone == '-') offset = -offset;
  }
  if (!in.done()) return std::unexpected(Problem::bad_character);

  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // ok() knows month lengths and leap years. Second 60 is accepted in any minute and carries over
  // in the sum below: 23:59:60 becomes 00:00:00 of the next day.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::unexpected(Problem::out_of_range);

  // The offset is how far local time runs ahead of UTC, hence the subtraction: 01:02:03+01:00 is
  // 00:02:03 UTC, 01:02:03-05:30 is 06:32:03.
  const auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + fraction;
  return OffsetDateTime{local - offset, offset, std::string(text)};
}

}  // namespace

Result<OffsetDateTime> parse_rfc3339(std::string_view text) {
  auto parsed = read(text);
  if (!parsed) return refuse(parsed.error());
  return std::move(*parsed);
}

}  // namespace corvanta
