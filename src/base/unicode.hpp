// Code points of UTF-8 text and the character classes the program's text formats need: the
// strict decoder, the White_Space property, control and format characters, and the quoted
// form in which a log line shows a text that may hold anything.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanta::unicode {

// Decodes the UTF-8 sequence at `i` strictly (no overlong forms, no surrogates, nothing past
// U+10FFFF) and moves `i` past it; false leaves `i` where it was.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property (tab to carriage return, blank, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

// General category Cc.
bool is_control(char32_t c);

// General categories Cf and Co.
bool is_format_or_private_use(char32_t c);

// Whether UTF-8 text holds a White_Space character (bytes that are not UTF-8 are skipped).
bool contains_white_space(std::string_view s);

// The text between double quotes, with a backslash before each double quote and backslash;
// tab, carriage return, line feed and NUL as \t, \r, \n and \0; other control, white-space
// (but the blank), format, private-use and unassigned characters as \u{hex}; bytes that are not
// UTF-8 as \u{fffd}. The result is one printable line.
std::string quoted(std::string_view s);

}  // namespace corvanta::unicode
