// Reading key texts back: the strict URL-safe base64 codec of key bytes and the JSON Web Key
// reader that takes only the member `k` out of a key text.
//
// Both keep every byte of key material in wiped buffers: the reader scans the text itself
// rather than building a JSON document, whose strings would not be wiped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret_buffer.hpp"

namespace corvanta::keys {

// URL-safe base64 (A-Z a-z 0-9 - _) without padding.
SecretText base64url_encode(std::span<const std::uint8_t> bytes);

// Decodes URL-safe base64. Padding is optional, but when given it must be exactly the "=" that
// complete the last group of four (none after a full group); anything else, a character outside
// the alphabet (blanks included), or a last character whose unused low bits are not zero (a
// second spelling of the same bytes), gives nothing.
std::optional<SecretBytes> base64url_decode(std::string_view text);

// The parsed form of a key text: only the member `k` is read.
struct Jwk {
  SecretText k;
};

// One JSON object (strict JSON, UTF-8) with a member `k` whose value is a text; other members
// are skipped whatever they hold. Refused: anything else, `k` given twice, `k` not a text.
// The error says why, without any of the text's content.
Result<Jwk> parse_jwk(std::string_view text);

// The 32 key bytes a `k` value encodes; nothing for any other length or a bad encoding.
std::optional<SecretBytes> decode_k(std::string_view k);

}  // namespace corvanta::keys
