/*
 * Decodes UTF-8 strictly, one code point at a time, and sorts or prints what it finds.
 * contains_white_space and quoted walk a text with next_code_point; since a failed decode leaves
 * the index in place, they step one byte forward themselves, and without that step their loops
 * would not end. Fixed ranges answer most class questions, and ICU is asked for the general
 * category where a range will not do. The functions share no state.
 */
#include "base/unicode.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

namespace corvanta::unicode {

// On failure cp may already hold a partial value, so a caller must look at the result before using
// it.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (i >= s.size()) return false;
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return false;
  // Catches a sequence cut off by the end of the text before its missing bytes are read. i <
  // s.size() holds here, so the subtraction cannot wrap.
  if (s.size() - i < len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min is the smallest value that needs len bytes. C0 80 decodes to 0, which is below 0x80, so
  // this overlong form of NUL is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

// Expects a valid code point and does not check for surrogates or the upper limit. U+20AC takes
// the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_format_or_private_use(char32_t c) {
  if (c < 0x80) return false;
  if ((c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD))
    return true;
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

bool contains_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    if (!next_code_point(s, i, cp)) {
      ++i;
      continue;
    }
    if (is_white_space(cp)) return true;
  }
  return false;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    char32_t cp = 0;
    if (!next_code_point(s, i, cp)) {
      out += "\\u{fffd}";
      i = start + 1;
      continue;
    }
    switch (cp) {
      // continue goes on with the while loop, so these characters skip the check for hidden ones
      // below.
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    const bool hidden = is_control(cp) || (is_white_space(cp) && cp != ' ') || is_format_or_private_use(cp) ||
                        (cp >= 0x80 && u_charType(static_cast<UChar32>(cp)) == U_UNASSIGNED);
    if (hidden) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    else out.append(s.substr(start, i - start));
  }
  out += '"';
  return out;
}

}  // namespace corvanta::unicode
