// Date-time texts written for the web interface: RFC 2822 in UTC. (RFC 3339 texts are read by
// base/rfc3339.hpp.)
#pragma once

#include <chrono>
#include <string>

namespace corvanta::date_time {

// "Sun, 27 Dec 2026 00:05:34 +0000"
std::string format_rfc2822_utc(std::chrono::sys_seconds when);

}  // namespace corvanta::date_time
