/*
 * Encodes and decodes URL-safe base64 and scans a key text for its member `k`. parse_jwk checks
 * the UTF-8 first and then runs the scanner once from start to end; decode_k turns the text it
 * found into key bytes and checks their number. The scanner moves a single position forward and
 * never past the end of the text, which its bounds checks rely on. Decoding accepts one spelling
 * of the characters for given bytes, with only the padding optional.
 */
#include "keys/jwk.hpp"

#include <array>

#include "base/os_utils.hpp"
#include "keys/secret_storage.hpp"

namespace corvanta::keys {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Builds the reverse table at compile time: the index is a character's byte and the value its
// place in the alphabet, so 'A' gives 0 and '_' gives 63. Bytes outside the alphabet keep -1.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}
constexpr auto kValues = make_values();

// Nested values deeper than this are refused rather than followed.
constexpr int kMaxDepth = 64;

// A strict JSON scanner over a key text: it checks the grammar of every value and hands the
// decoded content of one text value to a wiped buffer; all other content is only skipped.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Reads the outermost object. It can run only once for each scanner, because the position is not
  // set back.
  Result<Jwk> jwk() {
    skip_blanks();
    if (!eat('{')) return fail_with("a key text is one JSON object");
    Jwk jwk;
    bool seen_k = false;
    skip_blanks();
    if (!eat('}')) {
      for (;;) {
        skip_blanks();
        std::string name;
        // string() steps over its first character unchecked, so the quote has to be seen first.
        // This also refuses a trailing comma, since after ',' another name must follow.
        if (!peek('"') || !string(&name)) return fail_with("a member name is not a valid text");
        skip_blanks();
        if (!eat(':')) return fail_with("a member name is not followed by ':'");
        skip_blanks();
        if (name == "k") {
          if (seen_k) return fail_with("the member k is given twice");
          seen_k = true;
          if (!peek('"')) return fail_with("the member k is not a text");
          if (!string(&jwk.k)) return fail_with("the member k is not a valid text");
        } else if (!value(1)) {
          return fail_with("a member's value is not valid JSON");
        }
        skip_blanks();
        if (eat(',')) continue;
        if (eat('}')) break;
        return fail_with("the object is not closed");
      }
    }
    skip_blanks();
    // Only blanks may follow the closing brace, so two objects in a row are refused.
    if (pos_ != text_.size()) return fail_with("the text goes on after the object");
    if (!seen_k) return fail_with("the member k is missing");
    return jwk;
  }

 private:
  static std::unexpected<Error> fail_with(std::string_view why) { return fail(std::string(why)); }

  bool at_end() const { return pos_ >= text_.size(); }
  bool peek(char c) const { return !at_end() && text_[pos_] == c; }
  bool eat(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  bool eat(std::string_view word) {
    // Near the end substr gives a shorter piece, which cannot equal the word, so no separate
    // length check is needed.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  void skip_blanks() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  }

  bool value(int depth) {
    // The limit bounds the recursion through object() and array(). A container at depth 64 is
    // accepted only when empty, since its members would be at depth 65.
    if (depth > kMaxDepth || at_end()) return false;
    switch (text_[pos_]) {
      case '{': return object(depth);
      case '[': return array(depth);
      // The cast gives the template a sink type, which a plain nullptr could not.
      case '"': return string(static_cast<std::string*>(nullptr));
      // Only the word itself is matched. In `truex` the `x` stays unread, and the caller refuses
      // it because it expects a comma or a closing bracket.
      case 't': return eat("true");
      case 'f': return eat("false");
      case 'n': return eat("null");
      default: return number();
    }
  }

  bool object(int depth) {
    ++pos_;
    skip_blanks();
    if (eat('}')) return true;
    for (;;) {
      skip_blanks();
      if (!peek('"') || !string(static_cast<std::string*>(nullptr))) return false;
      skip_blanks();
      if (!eat(':')) return false;
      skip_blanks();
      if (!value(depth + 1)) return false;
      skip_blanks();
      if (eat(',')) continue;
      return eat('}');
    }
  }

  bool array(int depth) {
    ++pos_;
    skip_blanks();
    if (eat(']')) return true;
    for (;;) {
      skip_blanks();
      if (!value(depth + 1)) return false;
      skip_blanks();
      if (eat(',')) continue;
      return eat(']');
    }
  }

  bool digits() {
    const auto start = pos_;
    while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number() {
    eat('-');
    // After a leading 0 the integer part is over. In `01` the 1 is left for the caller, which
    // finds no comma or bracket there and fails.
    if (eat('0')) {
      // no leading zeros
    } else if (at_end() || text_[pos_] < '1' || text_[pos_] > '9' || !digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (peek('e') || peek('E')) {
      ++pos_;
      // At most one sign is taken, so `1e+-5` fails at digits().
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(std::uint32_t& out) {
    // The subtraction cannot wrap, because the position is at most the text's size.
    if (text_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int v = hex_value(text_[pos_++]);
      if (v < 0) return false;
      out = out * 16 + static_cast<std::uint32_t>(v);
    }
    return true;
  }

  template <typename Sink>
  static void put(Sink* sink, const char* bytes, std::size_t n) {
    if (sink) sink->append(bytes, n);
  }

  // Writes a code point as one to four UTF-8 bytes. U+00E9 falls in the two-byte range: 0xC0 | 3
  // gives 0xC3 and 0x80 | 0x29 gives 0xA9.
  template <typename Sink>
  static void put_code_point(Sink* sink, std::uint32_t cp) {
    char out[4];
    std::size_t n = 0;
    if (cp < 0x80) {
      out[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      out[n++] = static_cast<char>(0xC0 | (cp >> 6));
      out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out[n++] = static_cast<char>(0xE0 | (cp >> 12));
      out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out[n++] = static_cast<char>(0xF0 | (cp >> 18));
      out[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    put(sink, out, n);
  }

  // A text value; its decoded content goes to `sink` (none: checked and skipped).
  template <typename Sink>
  bool string(Sink* sink) {
    ++pos_;  // the opening quote
    for (;;) {
      if (at_end()) return false;
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // JSON wants control characters escaped. The cast matters where char is signed: without it,
      // the bytes of UTF-8 characters above ASCII would be negative and refused here.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        // Copies a whole run up to the next quote, backslash or control character in one piece.
        // Its bytes go through unchanged, which relies on the UTF-8 check in parse_jwk.
        const auto start = pos_;
        while (!at_end() && text_[pos_] != '"' && text_[pos_] != '\\' && static_cast<unsigned char>(text_[pos_]) >= 0x20)
          ++pos_;
        put(sink, text_.data() + start, pos_ - start);
        continue;
      }
      ++pos_;
      if (at_end()) return false;
      const char e = text_[pos_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!eat("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_code_point(sink, cp);
          // Goes on with the outer loop, past the single-character put below.
          continue;
        }
        default: return false;
      }
      put(sink, &plain, 1);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Turns every three bytes into four characters and a rest of one or two bytes into two or three. A
// 32-byte key has ten full groups and two bytes over, so it gives 43 characters.
SecretText base64url_encode(std::span<const std::uint8_t> bytes) {
  SecretText out;
  // Rounded up: 32 bytes give (128 + 2) / 3 = 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto put = [&](std::uint32_t index) { out.append(&kAlphabet[index & 0x3F], 1); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    put(group >> 18);
    put(group >> 12);
    put(group >> 6);
    put(group);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bytes count as zero bits. The single byte 0xFF gives the indexes 63 and 48,
    // which is "_w".
    const std::uint32_t group = std::uint32_t(bytes[i]) << 16;
    put(group >> 18);
    put(group >> 12);
  } else if (rest == 2) {
    const std::uint32_t group = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
    put(group >> 18);
    put(group >> 12);
    put(group >> 6);
  }
  return out;
}

std::optional<SecretBytes> base64url_decode(std::string_view text) {
  // Padding, when given, completes the last group of four: one "=" after three characters,
  // two after two.
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string_view body = text.substr(0, text.size() - padding);
  const std::size_t tail = body.size() % 4;
  if (tail == 1) return std::nullopt;  // no byte ends there
  // A 43-character body has a tail of 3, so it may carry one "=" or none.
  if (padding != 0 && (tail == 0 || padding != 4 - tail)) return std::nullopt;

  SecretBytes out;
  out.reserve(body.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    const int v = kValues[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // At most 7 bits wait between characters, because whole bytes leave at once and are masked
    // off; the accumulator therefore cannot overflow.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      const std::uint8_t byte = static_cast<std::uint8_t>(acc >> bits);
      out.append(&byte, 1);
      acc &= (1u << bits) - 1;
    }
  }
  // What is left over are the unused low bits of the last character: zero in the one spelling.
  if (acc != 0) return std::nullopt;
  return out;
}

Result<Jwk> parse_jwk(std::string_view text) {
  if (!os::is_valid_utf8(text)) return fail("a key text is UTF-8");
  return Scanner(text).jwk();
}

std::optional<SecretBytes> decode_k(std::string_view k) {
  auto bytes = base64url_decode(k);
  // The length is checked after decoding, so a well-formed `k` of another size is refused as well.
  if (!bytes || bytes->size() != kKeyBytes) return std::nullopt;
  return bytes;
}

}  // namespace corvanta::keys
