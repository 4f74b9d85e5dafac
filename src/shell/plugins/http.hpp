// HTTP requests of the web interface, sent by the program's HTTP client rather than the web
// view, so they reach the platform and the orchestrator without the page's origin rules, through
// the proxy the page names, and stream their bodies back.
//
//   fetch {url, method?, headers? ([[name, value]] or {name: value}), body? (base64),
//          connectTimeout? (ms), maxRedirections? (default 20, 0: answer redirects as they are),
//          proxy? ({all | http | https: {url, basicAuth?: {username, password}, noProxy?}})}
//     -> rid (nothing is sent yet)
//   fetch_send {rid} -> {status, statusText, url, headers: [[name, value]], rid}
//   fetch_read_body {rid} -> base64 of the next bytes, null at the end
//   fetch_cancel {rid}, fetch_cancel_body {rid} -> null (the transfer stops, the id is gone)
//
// Every request carries an empty `Origin` header (whatever the page put there) and the page's
// own headers, its user agent among them. The URL passed the grant check before `fetch` runs;
// each redirect target must pass the same scope, else the request fails with "url not allowed on
// the configured scope: <url>"; a redirect to another origin drops the page's `Authorization`,
// `Cookie` and `Proxy-Authorization` headers. A cancelled request fails with "Request
// cancelled". Loopback addresses never go through the proxy. The page may name only the proxy of
// the user's proxy settings (managed state `ManagedProxyConfig`): any other address, a loopback
// port above all, is refused.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/http_client.hpp"
#include "base/result.hpp"
#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

// The proxy of a request for `url` from the page's `proxy` option; nothing without one. Fails
// for an unusable proxy address (the text never shows credentials).
Result<std::optional<http::Proxy>> fetch_proxy(const nlohmann::json& proxy, std::string_view url);

// Whether a proxy the page names is the one of the proxy settings (same address; the
// credentials are the page's). Fails with "the proxy <address> is not the proxy of the proxy
// settings".
Status check_page_proxy(const AppHandle& app, const http::Proxy& proxy);

// The headers sent: the page's, without any `Origin` of its own, and an empty `Origin`.
Result<http::Headers> fetch_headers(const nlohmann::json& headers);

Plugin http_plugin();

}  // namespace corvanta::shell::plugins
