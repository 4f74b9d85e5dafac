#include "shell/navigation_policy.hpp"

#include "shell/call_router.hpp"

namespace corvanta::shell {

Navigation navigation_verdict(std::string_view url, std::string_view own_origin, bool user_gesture) {
  if (url == "about:blank") return Navigation::load;
  const std::string origin = origin_of(url);
  if (origin.empty()) return Navigation::refuse;
  if (origin == own_origin) return Navigation::load;
  const bool web = origin.starts_with("https://") || origin.starts_with("http://");
  return web && user_gesture ? Navigation::open_elsewhere : Navigation::refuse;
}

std::string without_query(std::string_view url) {
  // An address without an authority (data:, javascript:, mailto:) may hold anything after its
  // scheme: only the scheme is kept.
  auto colon = url.find(':');
  if (colon != std::string_view::npos && url.substr(colon, 3) != "://") return std::string(url.substr(0, colon + 1));
  return std::string(url.substr(0, url.find_first_of("?#")));
}

}  // namespace corvanta::shell
