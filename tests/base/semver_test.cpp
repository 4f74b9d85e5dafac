/*
 * Checks the version reader from text to parts and back, the texts it refuses, and how two
 * versions rank. Parsing answers a result that holds either the version or an error with a
 * message. Two relations are kept apart: <=> ranks by precedence and ignores build metadata, while
 * == compares the metadata too.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(SemVer, ReadsAndWritesEveryPart) {
  auto v = SemVer::parse("15.3.0-rc.1+linux.7");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->major, 15u);
  EXPECT_EQ(v->minor, 3u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"linux", "7"}));
  EXPECT_EQ(v->to_string(), "15.3.0-rc.1+linux.7");
}

TEST(SemVer, RefusesWhatIsNoVersion) {
  // Zero-led numbers are refused in the core and in the pre-release part, and the twenty-digit
  // major is more than 64 bits can hold.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+",
                           "1.2.3-a..b", "1.2.3-01", "1.2.3-a_b", "v1.2.3", " 1.2.3", "1.2.x",
                           "99999999999999999999.0.0"}) {
    EXPECT_FALSE(is_semver(text)) << text;
  }
  // Leading zeros pass where the identifier is not a number (00b holds a letter) and in build
  // metadata (+001).
  for (const char* text : {"0.0.0", "1.2.3-0", "1.2.3-0a.00b", "1.2.3+001", "1.2.3-x-y.z+b-c"}) {
    EXPECT_TRUE(is_semver(text)) << text;
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Each version ranks strictly below the next.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                             "1.0.1", "1.2.0", "1.10.0", "2.0.0", "15.3.0", "15.10.0"};
  // Compared as text, 1.10.0 would fall below 1.2.0 and beta.11 below beta.2.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = SemVer::parse(ascending[i]).value();
    auto b = SemVer::parse(ascending[i + 1]).value();
    EXPECT_TRUE(a < b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(b > a);
    EXPECT_NE(a, b);
  }
}

TEST(SemVer, BuildMetadataRanksEqualButIsNotTheSameVersion) {
  auto a = SemVer::parse("15.3.0+a").value();
  auto b = SemVer::parse("15.3.0+b").value();
  // A std::map ordered by < would hold these two as one key.
  EXPECT_EQ(a <=> b, std::strong_ordering::equal);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, SemVer::parse("15.3.0+a").value());
}

TEST(SemVer, ComparesTextsWithUnreadableOnesLowest) {
  EXPECT_EQ(compare_versions("15.10.0", "15.9.0"), std::strong_ordering::greater);
  EXPECT_EQ(compare_versions("garbage", "0.0.1"), std::strong_ordering::less);
  EXPECT_EQ(compare_versions("1.0.0", "1.0.0+x"), std::strong_ordering::equal);
}

}  // namespace
}  // namespace corvanta
