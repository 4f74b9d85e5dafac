// The proxy side of the HTTP client: proxy addresses, the environment's proxy settings and the
// hosts that never go through a proxy.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "base/curl_support.hpp"
#include "base/http_client.hpp"
#include "base/process_env.hpp"

namespace corvanta::http {

namespace {

using curl_support::lower;
using curl_support::trim;

// Turns "[::1]" into "::1". The length check keeps front() and back() off an empty string and
// leaves a lone "[" alone.
std::string strip_brackets(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

// Rebuilds the address from scheme, host and port alone, so a path or query is dropped and
// credentials live only in their own fields. Error texts pass through mask_credentials because the
// input may hold a password.
Result<Proxy> Proxy::from_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return failf("invalid proxy address {}", mask_credentials(text));
  auto scheme = url->scheme();
  if (scheme != "http" && scheme != "https") return failf("unsupported proxy scheme in {}", mask_credentials(text));
  auto host = url->host();
  if (host.empty()) return failf("proxy address without a host: {}", mask_credentials(text));
  std::uint16_t port = url->port().value_or(scheme == "https" ? 443 : 80);

  Proxy proxy;
  proxy.url = scheme + "://" + host + ":" + std::to_string(port);
  // An empty user name or password is none ("http://:@host" asks for no authentication).
  proxy.username = url->username();
  if (proxy.username && proxy.username->empty()) proxy.username.reset();
  proxy.password = url->password();
  if (proxy.password && proxy.password->empty()) proxy.password.reset();
  return proxy;
}

// Appends to the entries already there; "a, ,b" adds "a" and "b".
Proxy& Proxy::exclude(std::string_view comma_separated) {
  while (!comma_separated.empty()) {
    auto comma = comma_separated.find(',');
    auto item = trim(comma_separated.substr(0, comma));
    if (!item.empty()) no_proxy.emplace_back(item);
    // Must leave before the remove_prefix below: npos + 1 wraps to 0, so the loop would never end.
    if (comma == std::string_view::npos) break;
    comma_separated.remove_prefix(comma + 1);
  }
  return *this;
}

std::string Proxy::display() const {
  if (!username && !password) return url;
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return "***@" + url;
  return url.substr(0, scheme_end + 3) + "***:***@" + url.substr(scheme_end + 3);
}

// A malformed proxy address counts as no proxy; the parse error is dropped.
std::optional<Proxy> proxy_from_environment(std::string_view url_text) {
  auto lookup = [](std::string_view name) -> std::optional<std::string> {
    auto upper = std::string(name);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The upper-case name wins; the lower-case one is read only when this lookup yields nothing.
    if (auto v = process_env::get(upper)) return v;
    return process_env::get(lower(name));
  };
  auto value = lookup(lower(url_text).starts_with("https:") ? "https_proxy" : "http_proxy");
  if (!value || trim(*value).empty()) return std::nullopt;
  auto proxy = Proxy::from_url(trim(*value));
  if (!proxy) return std::nullopt;
  if (auto no = lookup("no_proxy")) proxy->exclude(*no);
  return std::move(*proxy);
}

// Judges the text alone, with no name lookup.
bool is_loopback_host(std::string_view host_text) {
  std::string host = lower(strip_brackets(std::string(host_text)));
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace corvanta::http
