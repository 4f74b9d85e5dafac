/*
 * Reads URLs with libcurl's parser and keeps the parsed handle as the value of a Url. Url::parse
 * screens the text, lets libcurl read it, and then reads libcurl's own written form again to see
 * that it is stable. Getters ask the handle for a part at each call and nothing is cached, so they
 * see what a setter changed. Messages that quote a URL go through mask_credentials, which uses
 * libcurl directly and not Url::parse, so the two cannot call each other in a circle.
 */
#include "base/url.hpp"

#include <cctype>
#include <charconv>
#include <utility>

#include "base/curl_support.hpp"

namespace corvanta {

namespace {

using curl_support::UrlHandle;

CURLU* cu(void* handle) { return static_cast<CURLU*>(handle); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

bool scheme_char(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// A host a client could not read differently: a plain name or IPv4 address, or a bracketed
// IPv6 address.
bool plain_host(std::string_view host) {
  // Looks at the characters only; the address form is left to libcurl. "[::1]" is tested as "::1",
  // and "[]" is too short. An empty host passes, because the loop below finds nothing to refuse,
  // while a "%" left in the host is refused.
  if (host.starts_with('[')) {
    if (host.size() < 3 || !host.ends_with(']')) return false;
    for (char c : host.substr(1, host.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return true;
  }
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  return true;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  // The bytes are read as unsigned char because a signed one would make the bytes of non-ASCII
  // text negative, and c <= 0x20 would then refuse them.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f || c == '\\') return failf("invalid character in URL: {}", mask_credentials(text));
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return failf("not an absolute URL: {}", mask_credentials(text));
  for (std::size_t i = 0; i < colon; ++i)
    if (!scheme_char(text[i], i == 0)) return failf("not an absolute URL: {}", mask_credentials(text));
  // "localhost:3000" gets this far, since "localhost" is a well-formed scheme, and is refused here
  // because "3000" does not start with "//".
  if (!text.substr(colon + 1).starts_with("//")) return failf("URL without authority: {}", mask_credentials(text));

  curl_support::global_init();
  UrlHandle first;
  CURLUcode code = first.parse(text, CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  // libcurl keeps an IPv6 zone as a part of its own, so the host check at the end would not see
  // it.
  if (first.get(CURLUPART_ZONEID)) return failf("invalid host in URL: {}", mask_credentials(text));
  // libcurl writes a URL out in its normal form, which it may read differently again ("%31"
  // becomes the host "1", which is the address 0.0.0.1; "?" alone is no query): the URL is
  // the reading of that form, and it must read to itself.
  auto written = first.get(CURLUPART_URL);
  UrlHandle second;
  if (!written || second.parse(*written, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return failf("URL reads differently a second time: {}", mask_credentials(text));
  // The Url takes over the handle of the second reading, so its getters answer from the normal
  // form and not from the caller's text.
  Url url(second.release());
  UrlHandle third;
  // The normal form must be a fixed point: reading it once more and writing it out has to give the
  // same text.
  if (third.parse(url.text(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK || third.get(CURLUPART_URL) != url.text())
    return failf("URL reads differently a second time: {}", mask_credentials(text));
  if (!plain_host(url.host())) return failf("invalid host in URL: {}", url.masked());
  return url;
}

// The copy gets a handle of its own, so a setter called on one Url leaves the other as it was.
Url::Url(const Url& other) : handle_(curl_url_dup(cu(other.handle_))) {}
Url& Url::operator=(const Url& other) {
  // Without this test a self-assignment would free the handle and then duplicate the freed one.
  if (this != &other) {
    curl_url_cleanup(cu(handle_));
    handle_ = curl_url_dup(cu(other.handle_));
  }
  return *this;
}
// The source is left with a null handle, which curl_url_cleanup accepts and the setters answer
// with false.
Url::Url(Url&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
Url& Url::operator=(Url&& other) noexcept {
  // The old handle goes to the other object, whose destructor frees it; nothing is released here.
  std::swap(handle_, other.handle_);
  return *this;
}
Url::~Url() { curl_url_cleanup(cu(handle_)); }

std::string Url::scheme() const {
  return curl_support::lower(UrlHandle::get_part(cu(handle_), CURLUPART_SCHEME, 0).value_or(""));
}

std::string Url::host() const {
  return curl_support::lower(UrlHandle::get_part(cu(handle_), CURLUPART_HOST, 0).value_or(""));
}

std::optional<std::uint16_t> Url::port() const {
  auto text = UrlHandle::get_part(cu(handle_), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  if (!text) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be one number that fits 16 bits; otherwise the answer is the same as for a
  // URL that names no port.
  if (ec != std::errc() || end != text->data() + text->size() || value > 65535) return std::nullopt;
  if (default_port(scheme()) == value) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string Url::path() const {
  auto path = UrlHandle::get_part(cu(handle_), CURLUPART_PATH, 0).value_or("/");
  return path.empty() ? "/" : path;
}

std::optional<std::string> Url::query() const { return UrlHandle::get_part(cu(handle_), CURLUPART_QUERY, 0); }
std::optional<std::string> Url::fragment() const { return UrlHandle::get_part(cu(handle_), CURLUPART_FRAGMENT, 0); }

std::optional<std::string> Url::username() const {
  return UrlHandle::get_part(cu(handle_), CURLUPART_USER, CURLU_URLDECODE);
}
std::optional<std::string> Url::password() const {
  return UrlHandle::get_part(cu(handle_), CURLUPART_PASSWORD, CURLU_URLDECODE);
}

std::string Url::origin() const {
  if (UrlHandle::get_part(cu(handle_), CURLUPART_USER, 0) || UrlHandle::get_part(cu(handle_), CURLUPART_PASSWORD, 0))
    return {};
  std::string out = scheme() + "://" + host();
  if (auto p = port()) out += ":" + std::to_string(*p);
  return out;
}

bool Url::set_scheme(std::string_view scheme) {
  // libcurl wants a NUL-terminated string, which a string_view does not promise, so the setters
  // pass a copy.
  std::string owned(scheme);
  return handle_ && curl_url_set(cu(handle_), CURLUPART_SCHEME, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}
bool Url::set_username(std::string_view username) {
  std::string owned(username);
  return handle_ && curl_url_set(cu(handle_), CURLUPART_USER, owned.c_str(), CURLU_URLENCODE) == CURLUE_OK;
}
bool Url::set_password(std::string_view password) {
  std::string owned(password);
  return handle_ && curl_url_set(cu(handle_), CURLUPART_PASSWORD, owned.c_str(), CURLU_URLENCODE) == CURLUE_OK;
}

std::string Url::text() const { return UrlHandle::get_part(cu(handle_), CURLUPART_URL, 0).value_or(""); }
std::string Url::masked() const { return mask_credentials(text()); }

std::string origin_of(std::string_view text) {
  auto url = Url::parse(text);
  return url ? url->origin() : std::string();
}

std::string mask_credentials(std::string_view text) {
  // Needed here as well, because Url::parse can call this function for an error message before it
  // reaches its own global_init.
  curl_support::global_init();
  UrlHandle url;
  if (url.parse(text, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    bool has_user = url.get(CURLUPART_USER).has_value();
    bool has_password = url.get(CURLUPART_PASSWORD).has_value();
    // A URL without credentials comes back as it was written, not in libcurl's normal form.
    if (!has_user && !has_password) return std::string(text);
    if (has_user) url.set(CURLUPART_USER, "***");
    if (has_password) url.set(CURLUPART_PASSWORD, "***");
    if (auto out = url.get(CURLUPART_URL)) return *out;
  }
  // Not a URL: mask whatever stands between the scheme (if any) and the last "@".
  auto at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  auto scheme_end = text.find("://");
  std::size_t start = (scheme_end != std::string_view::npos && scheme_end < at) ? scheme_end + 3 : 0;
  return std::string(text.substr(0, start)) + "***" + std::string(text.substr(at));
}

}  // namespace corvanta
