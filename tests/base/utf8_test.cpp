// The one UTF-8 repair: one U+FFFD for each maximal invalid sequence, valid text unchanged.
#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace corvanta {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequenceOnce) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},     // valid text
      {std::string("a\0b", 3), std::string("a\0b", 3)},                     // NUL is text
      {"/home/\xff\xfe/x", "/home/" + fffd + fffd + "/x"},                   // bytes that never start one
      {"\xe2\x82", fffd},                                                    // a sequence cut short: one
      {"\xe2\x82x", fffd + "x"},
      {"\xed\xa0\x80", fffd + fffd + fffd},                                  // a surrogate's form
      {"\xc0\xaf", fffd + fffd},                                             // an overlong form
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},                       // past U+10FFFF
      {"", ""},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(utf8_lossy(bytes), text) << testing::PrintToString(bytes);
}

}  // namespace
}  // namespace corvanta
