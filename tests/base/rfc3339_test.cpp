// RFC 3339 date and time texts: the moment and the offset they name, and the texts refused.
#include <gtest/gtest.h>

#include "base/rfc3339.hpp"

namespace corvanta {
namespace {

using namespace std::chrono;

// The instant is the written time minus the offset: 12:00 at +05:30 is 06:30 UTC with 330 minutes
// kept, and 01:00 at -03:00 is 04:00 UTC. Fraction digits after the ninth are cut off, and second
// 60 runs on into the next day's midnight.
TEST(Rfc3339, ReadsTheMomentAndKeepsTheOffset) {
  struct Row {
    const char* text;
    sys_time<nanoseconds> instant;
    minutes offset;
  };
  const auto day = sys_days(2024y / 2 / 29);
  const Row rows[] = {
      {"2024-02-29T12:00:00Z", day + 12h, 0min},
      {"2024-02-29t12:00:00z", day + 12h, 0min},
      {"2024-02-29 12:00:00+00:00", day + 12h, 0min},
      {"2024-02-29T12:00:00-00:00", day + 12h, 0min},
      {"2024-02-29T12:00:00+05:30", day + 6h + 30min, 330min},
      {"2024-02-29T01:00:00-03:00", day + 4h, -180min},
      {"2024-02-29T12:00:00.5Z", day + 12h + 500ms, 0min},
      {"2024-02-29T12:00:00.123456789123Z", day + 12h + 123456789ns, 0min},
      {"2024-02-29T23:59:60Z", day + 24h, 0min},
  };
  for (const auto& row : rows) {
    auto parsed = parse_rfc3339(row.text);
    ASSERT_TRUE(parsed) << row.text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->instant, row.instant) << row.text;
    EXPECT_EQ(parsed->offset, row.offset) << row.text;
    // The text is kept as written, with its lower-case letters or its space.
    EXPECT_EQ(parsed->text, row.text);
  }
}

// A text that stops too soon, one with a wrong character, and one with an impossible value get
// different reasons. 29 February is refused for 2023, which is no leap year, and second 61 is
// refused although 60 is read above.
TEST(Rfc3339, RefusesOtherTextsWithAReason) {
  struct Row {
    const char* text;
    const char* reason;
  };
  const Row rows[] = {
      {"2024-02-29", "premature end of input"},
      {"2024-02-29T12:00", "premature end of input"},
      {"2024-02-29T12:00:00", "premature end of input"},
      {"2024-02-29T12:00:00.Z", "input contains invalid characters"},
      {"2024-02-29T12:00:00+0530", "input contains invalid characters"},
      {"2024-02-29T12:00:00Z ", "input contains invalid characters"},
      {"24-02-29T12:00:00Z", "input contains invalid characters"},
      {"2023-02-29T12:00:00Z", "input is out of range"},
      {"2024-13-01T12:00:00Z", "input is out of range"},
      {"2024-02-29T24:00:00Z", "input is out of range"},
      {"2024-02-29T12:60:00Z", "input is out of range"},
      {"2024-02-29T12:00:61Z", "input is out of range"},
      {"2024-02-29T12:00:00+24:00", "input is out of range"},
  };
  for (const auto& row : rows) {
    auto parsed = parse_rfc3339(row.text);
    ASSERT_FALSE(parsed) << row.text;
    // Compares the whole message, so the common prefix is fixed as well as the reason.
    EXPECT_EQ(parsed.error().message(), std::string("invalid RFC 3339 date and time: ") + row.reason) << row.text;
  }
}

}  // namespace
}  // namespace corvanta
