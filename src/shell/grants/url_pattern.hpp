// URLs as the scopes see them, and the URL patterns the grant uses:
//   "*"                       any URL
//   "<scheme>://*"            any URL of that scheme
//   "<scheme>://<host>[:<port>][<path>]"
//                             that host (`*` wildcards allowed) on that port (the scheme's
//                             default when none is named), the path matched with `*` standing
//                             for any characters, `/` included; any query and fragment
//   "<scheme>:<rest>"         a URL without authority, `<rest>` matched as a wildcard
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvanta::shell::grants {

struct Url {
  std::string scheme;             // lower case
  bool has_authority = false;     // "scheme://..."
  std::string host;               // lower case; IPv6 literals keep their brackets
  std::optional<std::uint16_t> port;  // none: the scheme's default
  std::string path;               // "/" at least when there is an authority
  std::string opaque;             // everything after "scheme:" when there is no authority
};

// A URL with an authority is read by the program's URL reader (base/url.hpp), exactly as a
// transfer would request it; "scheme:rest" without one keeps its rest as text. Refuses text that
// is no absolute URL, spaces and control characters, backslashes, and whatever the reader
// refuses.
Result<Url> parse_url(std::string_view text);

class UrlPattern {
 public:
  static Result<UrlPattern> compile(std::string_view pattern);

  bool matches(std::string_view url) const;
  bool matches(const Url& url) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
  bool any_url_ = false;
  std::string scheme_;
  bool has_authority_ = false;
  bool any_authority_ = false;  // "<scheme>://*"
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;  // wildcard; "*" when the pattern names no path
  std::string opaque_;
};

}  // namespace corvanta::shell::grants
