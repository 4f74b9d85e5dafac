// The one reader of URLs in the program: libcurl's own URL parser (CURLU). The bridge's origin
// check, the grants' URL patterns and the HTTP client all read a URL through it, and a transfer
// requests the very handle that was read, so a check can never see a URL differently from the
// transfer that follows it.
//
// What the reader makes of a URL is what libcurl will request: the scheme and host in lower
// case, IPv4 addresses in their dotted form ("http://0x7f.1/" is 127.0.0.1), percent-encoded
// host letters decoded, the dot segments of the path resolved ("/a/../b" is "/b").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvanta {

class Url {
 public:
  // Reads an absolute "scheme://authority[path][?query][#fragment]" URL of any scheme. Refused
  // with the reason: no scheme or authority, spaces, control characters, backslashes, a port
  // that is no number below 65536, a host that is not a plain name, IPv4 or bracketed IPv6
  // address (an IPv6 zone included), anything libcurl itself refuses ("Bad scheme", ...).
  static Result<Url> parse(std::string_view text);

  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&& other) noexcept;
  Url& operator=(Url&& other) noexcept;
  ~Url();

  std::string scheme() const;  // lower case
  std::string host() const;    // lower case; IPv6 literals with their brackets; may be empty
  // The port the URL names, nothing when it names none or its scheme's default one.
  std::optional<std::uint16_t> port() const;
  std::string path() const;  // "/" at least
  std::optional<std::string> query() const;     // without the "?"
  std::optional<std::string> fragment() const;  // without the "#"
  std::optional<std::string> username() const;  // percent-decoded
  std::optional<std::string> password() const;  // percent-decoded
  // "scheme://host[:port]" (the port as port() answers it); empty when the URL carries a user
  // name or password.
  std::string origin() const;

  // Setters answer false when the URL refuses the change.
  bool set_scheme(std::string_view scheme);
  bool set_username(std::string_view username);  // percent-encodes
  bool set_password(std::string_view password);  // percent-encodes

  // The whole URL as text, credentials included ("http://u:p@host:3128/").
  std::string text() const;
  // The same with the credentials masked, fit for a log line.
  std::string masked() const;

  // The libcurl URL handle (a CURLU*), for a transfer that requests exactly this URL. Owned by
  // this Url and valid while it lives unchanged.
  void* curl_handle() const { return handle_; }

 private:
  explicit Url(void* handle) : handle_(handle) {}
  void* handle_;  // CURLU
};

// "scheme://host[:port]" of an absolute URL as the reader reads it; empty when it is no such URL
// or carries user information.
std::string origin_of(std::string_view url);

// The address with any user name and password replaced by "***" (texts that are no URL come
// back with everything before the last "@" masked).
std::string mask_credentials(std::string_view url);

}  // namespace corvanta
