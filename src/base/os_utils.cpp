/*
 * Answers small questions about the machine and process: environment variables, UUIDs, the system
 * version, the host name and the architecture. The functions keep no state between calls and
 * depend little on each other; the environment lookup uses the UTF-8 check to reject values.
 * Failure shows as an empty optional, an empty string or, for UUID parsing, an error that says
 * what is wrong.
 */
#include "base/os_utils.hpp"

#include <sys/utsname.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <climits>
#include <sstream>

#include <algorithm>

#include "base/fs_util.hpp"
#include "base/process_env.hpp"

namespace corvanta::os {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t sequence_length(std::string_view s) {
  // Needs a non-empty view; is_valid_utf8() checks that before each call.
  auto c = static_cast<unsigned char>(s[0]);
  // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
  // continuation byte gives 0.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(s[k]);
    if ((cc >> 6) != 0x2) return 0;
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

}  // namespace

// Empty text is valid. Each round removes at least one byte, so the loop ends.
bool is_valid_utf8(std::string_view s) {
  while (!s.empty()) {
    auto n = sequence_length(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

std::optional<std::string> get_envvar_case_insensitive(std::string_view name) {
  std::string upper(name), lower(name);
  // Goes through unsigned char because toupper is undefined for negative char values.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& candidate : {upper, lower}) {
    auto v = process_env::get(candidate);
    // An upper-case variable with invalid UTF-8 does not end the search; the lower-case one is
    // still tried.
    if (v && is_valid_utf8(*v)) return v;
  }
  return std::nullopt;
}

std::string new_uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters and the terminating null.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

// Strips the wrapper, lets the length decide whether hyphens are expected, gathers 32 lower-case
// digits and groups them anew. Braces and the "urn:uuid:" prefix are alternatives and do not
// combine. Positions in errors count from 1 within the stripped text.
Result<std::string> parse_uuid(std::string_view text) {
  std::string_view body = text;
  if (body.starts_with("urn:uuid:")) body.remove_prefix(9);
  else if (body.starts_with("{")) {
    if (!body.ends_with("}") || body.size() < 2) return fail("invalid group: an opening brace without its closing one");
    body = body.substr(1, body.size() - 2);
  }
  if (body.size() != 32 && body.size() != 36)
    return failf("invalid length: expected 32 hexadecimal digits or 36 characters with hyphens, found {}",
                 body.size());
  const bool hyphenated = body.size() == 36;
  std::string digits;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // These are the hyphen places of 8-4-4-4-12; 36 characters less these four leave exactly 32
    // digits, so the substr calls below stay in range.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return failf("invalid group: expected a hyphen at {}", i + 1);
      continue;
    }
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) {
      if (c == '-') return failf("invalid group: a hyphen at {}", i + 1);
      return failf("invalid character: expected a hexadecimal digit at {}", i + 1);
    }
    digits += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20);
}

std::string os_version() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = fs_util::read_file(file);
    if (!text) continue;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("VERSION_ID=")) continue;
      // Skips the 11 characters of "VERSION_ID="; the value "22.04" then loses its matching
      // quotes.
      std::string value = line.substr(11);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      // An empty value is passed over, and the search goes on to the next line or file before
      // falling back to the kernel release.
      if (!value.empty()) return value;
    }
  }
  struct utsname u {};
  return ::uname(&u) == 0 ? std::string(u.release) : std::string();
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the zeroed buffer, so the text stays null-terminated even if the name is
  // cut.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Chosen by the preprocessor, so it tells the build target and not the kernel's architecture.
std::string_view architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv)
  return "riscv64";
#else
  return "unknown";
#endif
}

}  // namespace corvanta::os
