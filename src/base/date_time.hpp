// Date-time texts: RFC 3339 read with its UTC offset, RFC 2822 written in UTC.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvanta::date_time {

using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

struct OffsetDateTime {
  SysNanos utc;                  // the instant
  std::chrono::minutes offset;   // the UTC offset the text carried (Z: zero)
};

// "2026-12-27T10:15:30.25+01:00" (also "t" or a blank between date and time, "Z" or "z").
// A leap second (:60) stands for the second after :59. Fails with one of "premature end of
// input", "input contains invalid characters", "trailing input", "input is out of range".
Result<OffsetDateTime> parse_rfc3339(std::string_view text);

// "Sun, 27 Dec 2026 00:05:34 +0000"
std::string format_rfc2822_utc(std::chrono::sys_seconds when);

}  // namespace corvanta::date_time
