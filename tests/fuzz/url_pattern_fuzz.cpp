// The grants' URL patterns and the URL reader. Input: pattern, NUL, URL.
// - A URL the reader accepts reads back the same from its own text (what a transfer requests).
// - A pattern with an authority matches only URLs of its scheme and port, of its host when that
//   has no wildcard, and below the literal start of its path: nothing outside the scope.
#include <string>

#include "base/url.hpp"
#include "fuzz_check.hpp"
#include "shell/grants/url_pattern.hpp"

using corvanta::Url;
using corvanta::shell::grants::UrlPattern;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [pattern_text, url_text] = corvanta::fuzz::split_at_nul(corvanta::fuzz::text_of(data, size));

  auto url = Url::parse(url_text);
  if (url) {
    auto again = Url::parse(url->text());
    FUZZ_CHECK(again.has_value(), "the text of a read URL reads again");
    FUZZ_CHECK(again->scheme() == url->scheme() && again->host() == url->host() && again->port() == url->port() &&
                   again->path() == url->path() && again->query() == url->query() &&
                   again->fragment() == url->fragment() && again->username() == url->username() &&
                   again->password() == url->password(),
               "a URL reads back the same from its own text");
    FUZZ_CHECK(corvanta::origin_of(url_text) == url->origin(), "the origin check reads the URL as the reader does");
  }

  auto pattern = UrlPattern::compile(pattern_text);
  if (!pattern || !pattern->matches(url_text)) return 0;
  auto sep = pattern_text.find(':');
  if (pattern_text == "*" || sep == std::string_view::npos || !pattern_text.substr(sep + 1).starts_with("//")) return 0;
  FUZZ_CHECK(url.has_value(), "a pattern with an authority matches only URLs the transfer can read");
  FUZZ_CHECK(url->scheme() == lower(pattern_text.substr(0, sep)), "the pattern's scheme");
  auto rest = pattern_text.substr(sep + 3);
  if (rest == "*") return 0;
  auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  auto path = slash == std::string_view::npos ? std::string_view("*") : rest.substr(slash);
  auto colon = authority.rfind(':');
  std::string_view host = authority;
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) host = authority.substr(0, colon);
  else FUZZ_CHECK(!url->port(), "a pattern without port matches the default port only");
  if (host.find('*') == std::string_view::npos) FUZZ_CHECK(url->host() == lower(host), "the pattern's host");
  auto literal = path.substr(0, path.find('*'));
  FUZZ_CHECK(url->path().starts_with(literal), "a path below the pattern's literal start");
  return 0;
}
