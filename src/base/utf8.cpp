#include "base/utf8.hpp"

#include <unicode/unistr.h>

namespace corvanta {

std::string utf8_lossy(std::string_view bytes) {
  // ICU's UTF-8 reader substitutes maximal invalid subparts with U+FFFD.
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size()))).toUTF8String(out);
  return out;
}

}  // namespace corvanta
