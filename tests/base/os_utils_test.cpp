// UUID texts read back from the page: the forms a UUID is written in, and every other text
// refused with its fault.
#include "base/os_utils.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvanta::os {
namespace {

using ::testing::StartsWith;

// Upper case, missing hyphens, braces and the URN prefix must all vanish: five spellings give one
// text.
TEST(ParseUuid, ReadsTheUsualFormsIntoTheLowerCaseHyphenatedOne) {
  const std::string canonical = "4f0c3a52-63a5-4d36-9a59-2a3d61f5b9a1";
  for (const char* text : {"4f0c3a52-63a5-4d36-9a59-2a3d61f5b9a1", "4F0C3A52-63A5-4D36-9A59-2A3D61F5B9A1",
                           "4f0c3a5263a54d369a592a3d61f5b9a1", "{4f0c3a52-63a5-4d36-9a59-2a3d61f5b9a1}",
                           "urn:uuid:4f0c3a52-63a5-4d36-9a59-2a3d61f5b9a1"}) {
    auto id = parse_uuid(text);
    ASSERT_TRUE(id) << text << ": " << id.error().message();
    EXPECT_EQ(*id, canonical) << text;
  }
  // A fresh id differs on each run, so it is compared with itself. `value_or` turns a refusal into
  // an empty text, which fails the comparison.
  auto fresh = new_uuid_v4();
  EXPECT_EQ(parse_uuid(fresh).value_or(""), fresh) << "a fresh id reads back as itself";
}

// The rows also fix which fault wins: "../../etc/passwd" has bad characters too, yet its length is
// reported. Length counts bytes, so the row ending in a two-byte character has the right 36 and
// fails on the character. The NUL is appended separately because a C string would end there.
TEST(ParseUuid, RefusesEverythingElseWithItsFault) {
  const std::pair<std::string, const char*> rows[] = {
      {"", "invalid length: "},
      {"4f0c3a52", "invalid length: "},
      {"4f0c3a52-63a5-4d36-9a59-2a3d61f5b9a1-", "invalid length: "},
      {"4f0c3a52-63a5-4d36-9a59-2a3d61f5b9aZ", "invalid character: "},
      {"4f0c3a52_63a5-4d36-9a59-2a3d61f5b9a1", "invalid group: "},
      {"4f0c3a5-263a5-4d36-9a59-2a3d61f5b9a1", "invalid group: "},
      {"{4f0c3a52-63a5-4d36-9a59-2a3d61f5b9a1", "invalid group: "},
      {"4f0c3a52-63a5-4d36-9a59-2a3d61f5b9\xc3\xa9", "invalid character: "},
      {std::string("4f0c3a52-63a5-4d36-9a59-2a3d61f5b9a") + '\0', "invalid character: "},
      {std::string(100000, 'a'), "invalid length: "},
      {"../../etc/passwd", "invalid length: "},
  };
  for (const auto& [text, fault] : rows) {
    auto id = parse_uuid(text);
    ASSERT_FALSE(id) << text.substr(0, 40);
    EXPECT_THAT(id.error().message(), StartsWith(fault)) << text.substr(0, 40);
    // The row of 100000 characters would break this bound if the message quoted its input.
    EXPECT_LT(id.error().message().size(), 120u) << "the fault never repeats the text";
  }
}

}  // namespace
}  // namespace corvanta::os
