// RFC 3339 date and time texts with their UTC offset: "2026-12-27T01:02:03.5+01:00",
// "2026-12-27t01:02:03Z", "2026-12-27 01:02:03-05:30". A date without a time, a time without
// seconds or without an offset, and any value out of its range (month 13, February 30, hour
// 24, offset +24:00) are refused. A leap second (:60) counts as the first instant of the next
// minute; fractions finer than nanoseconds are cut off.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvanta {

struct OffsetDateTime {
  std::chrono::sys_time<std::chrono::nanoseconds> instant;  // the moment, in UTC
  std::chrono::minutes offset{0};                           // the text's offset from UTC
  std::string text;                                         // the text as given

  bool operator==(const OffsetDateTime&) const = default;
};

// What every error text begins with.
inline constexpr std::string_view rfc3339_error_prefix = "invalid RFC 3339 date and time: ";

// Error: "premature end of input", "input contains invalid characters" or "input is out of
// range", after `rfc3339_error_prefix`.
Result<OffsetDateTime> parse_rfc3339(std::string_view text);

}  // namespace corvanta
