/*
 * Breaks URLs and grant patterns into the same parts (scheme, host, port, path, or the text after
 * the scheme) and compares them part by part. Patterns are compiled once and keep their parts;
 * each URL given as text is parsed anew for the comparison. Schemes are lowered on both sides, and
 * a pattern's default port is stored as none, so the final tests can be plain equality or a
 * wildcard match.
 */
#include "shell/grants/url_pattern.hpp"

#include "base/url.hpp"
#include "shell/grants/glob.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corvanta::shell::grants {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

bool scheme_char(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// Having a default port is what marks a scheme as needing a host: http, https, ws and wss.
bool special(std::string_view scheme) { return default_port(scheme).has_value(); }

// `*` any run of characters (any character, `/` included); `?` is itself.
bool wildcard(std::string_view pattern, std::string_view text) { return wildcard_matches(pattern, text, false); }

Result<std::string_view> take_scheme(std::string_view text, std::string_view& rest) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return failf("not an absolute URL: {}", text);
  for (std::size_t i = 0; i < colon; ++i)
    if (!scheme_char(text[i], i == 0)) return failf("not an absolute URL: {}", text);
  rest = text.substr(colon + 1);
  return text.substr(0, colon);
}

// Port 443 with https gives none, as does the empty port of "host:", while 8443 is kept. `text`
// serves only the error message.
Result<std::optional<std::uint16_t>> parse_port(std::string_view digits, std::string_view scheme,
                                                std::string_view text) {
  if (digits.empty()) return std::optional<std::uint16_t>{};
  unsigned value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first non-digit, so the test of `end` refuses "80a". The range test
  // has to precede the narrowing cast, which would turn 65536 into 0.
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535)
    return failf("invalid port in URL: {}", text);
  if (default_port(scheme) == value) return std::optional<std::uint16_t>{};
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f || c == '\\') return failf("invalid character in URL: {}", text);
  std::string_view rest;
  Url url;
  url.scheme = lower(CORVANTA_TRY(take_scheme(text, rest)));
  if (!rest.starts_with("//")) {
    // No transfer requests such a URL (about:, data:, mailto:); its rest is matched as text.
    if (special(url.scheme)) return failf("URL without host: {}", text);
    url.opaque = std::string(rest);
    return url;
  }
  // Everything with an authority is read as the HTTP client will request it.
  auto read = corvanta::Url::parse(text);
  if (!read) return std::unexpected(read.error());
  url.has_authority = true;
  url.host = read->host();
  if (url.host.empty() && special(url.scheme)) return failf("URL without host: {}", text);
  url.port = read->port();
  url.path = read->path();
  return url;
}

Result<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  UrlPattern p;
  p.source_ = std::string(pattern);
  if (pattern == "*") {
    p.any_url_ = true;
    return p;
  }
  auto invalid = [&](std::string_view why) { return failf("invalid URL pattern `{}`: {}", pattern, why); };
  std::string_view rest;
  auto scheme = take_scheme(pattern, rest);
  if (!scheme) return invalid("no scheme");
  p.scheme_ = lower(*scheme);
  // Matching never looks at a URL's query or fragment, so a pattern that names one is refused
  // instead of being quietly ignored.
  if (rest.find_first_of("?#") != std::string_view::npos) return invalid("query and fragment are not supported");
  if (!rest.starts_with("//")) {
    p.opaque_ = std::string(rest);
    return p;
  }
  p.has_authority_ = true;
  rest.remove_prefix(2);
  if (rest == "*") {
    p.any_authority_ = true;
    return p;
  }
  auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  p.path_ = slash == std::string_view::npos ? "*" : std::string(rest.substr(slash));
  auto colon = authority.rfind(':');
  // A "]" after the last colon means that colon is inside an IPv6 literal: "[::1]" has no port,
  // "[::1]:8080" has 8080.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    auto port = parse_port(authority.substr(colon + 1), p.scheme_, pattern);
    if (!port) return invalid("invalid port");
    p.port_ = *port;
    authority = authority.substr(0, colon);
  }
  if (authority.empty() || authority.find('@') != std::string_view::npos) return invalid("invalid host");
  p.host_ = lower(authority);
  return p;
}

// Text that does not parse matches nothing, not even the pattern "*".
bool UrlPattern::matches(std::string_view url) const {
  auto parsed = parse_url(url);
  return parsed && matches(*parsed);
}

bool UrlPattern::matches(const Url& url) const {
  if (any_url_) return true;
  if (url.scheme != scheme_ || url.has_authority != has_authority_) return false;
  if (!has_authority_) return wildcard(opaque_, url.opaque);
  if (any_authority_) return true;
  return wildcard(host_, url.host) && url.port == port_ && wildcard(path_, url.path);
}

}  // namespace corvanta::shell::grants
