// The client's proxy settings: kept as managed state, tested before they are accepted, stored
// (address, user name and no-proxy list in the orchestrator settings file, the password in the
// keychain), loaded again whenever the settings map is built, and turned into the proxy of the
// HTTP clients that reach the internet. Logs under `desktop::orchestrator::proxy`; no log line
// or error text carries the password.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/http_client.hpp"
#include "base/mutexed.hpp"
#include "base/result.hpp"
#include "orchestrator/env_file.hpp"
#include "orchestrator/proxy_check.hpp"

namespace corvanta {
class AppHandle;
}

namespace corvanta::orchestrator {

inline constexpr std::string_view proxy_log_target = "desktop::orchestrator::proxy";
// The keychain item of the password: service "Corvanta" (the product name), this account.
inline constexpr std::string_view proxy_password_account = "PROXY::PASSWORD";

// Every field is optional text. JSON: proxyUsername, proxyPassword, proxyUrl, noProxy, in this
// order (with `nlohmann::ordered_json`), null for an absent value.
struct ProxyConfig {
  std::optional<std::string> proxy_username;
  std::optional<std::string> proxy_password;
  // As the user entered it after a store; as the URL parser writes it out after a load
  // (without credentials).
  std::optional<std::string> proxy_url;
  std::optional<std::string> no_proxy;  // comma-separated hosts that bypass the proxy

  bool operator==(const ProxyConfig&) const = default;
};

void to_json(nlohmann::json& j, const ProxyConfig& config);
void to_json(nlohmann::ordered_json& j, const ProxyConfig& config);

// The managed state, registered at start with every field absent:
//   app.manage(std::make_shared<ManagedProxyConfig>());
using ManagedProxyConfig = Mutexed<ProxyConfig>;

// Arguments of the native command set_proxy_config (texts, possibly empty).
struct SetProxyConfigArgs {
  std::string proxy_url;
  std::string proxy_username;
  std::string proxy_password;
};

// Body of the native command set_proxy_config. An empty URL clears the proxy (no test);
// otherwise the URL and credentials are validated and the proxy is tested, then stored.
// Blocking (the test sends requests): run it on the blocking pool. Rejects with the texts of
// `validate_proxy_url`, the test, "Could not resolve configuration file path." and those of
// `store_proxy_config`.
Result<void> set_proxy_config(const AppHandle& app, ManagedProxyConfig& state, const SetProxyConfigArgs& args,
                              const ProxyCheckOptions& options = ProxyCheckOptions::defaults());

// Body of the native command get_proxy_config: a copy of the managed settings, password
// included. Internal callers treat a rejection as an empty ProxyConfig.
Result<ProxyConfig> get_proxy_config(ManagedProxyConfig& state);

// Parses the URL (must be http or https) and sets both credentials into it, or none.
// Errors: "Could not parse provided proxy URL", "Proxy scheme must be set (e.g. http/https).",
// "Both username and password are required if proxy requires authentication.",
// "Invalid username provided.", "Invalid password provided.".
Result<http::Url> validate_proxy_url(std::string_view url, std::string_view username, std::string_view password);

// Stores new settings while the managed state is locked: the password into the keychain, the
// fields into the managed state, PROXY_URL, PROXY_USERNAME and NO_PROXY into the settings file.
// An empty URL also sets the client's HTTP_PROXY and HTTPS_PROXY to the empty text.
// Errors: "Failed to access keychain.", "Failed to set password in keychain." (nothing changed),
// "Failed to update configuration file." (the managed state already changed).
Result<void> store_proxy_config(ProxyConfig& locked_state, const ProxyConfig& new_config,
                                const std::filesystem::path& settings_file);

// Run by the settings-map builder: with a PROXY_URL in the map, reads the password from the
// keychain, updates the managed state (found through `app`) and the client's HTTP_PROXY,
// HTTPS_PROXY and NO_PROXY, and answers the map with HTTP_PROXY and HTTPS_PROXY (the address
// with its credentials) under it. A map without PROXY_URL, or with an empty one (a cleared
// proxy), comes back unchanged. Errors: "Could not access keychain",
// "Unable to parse proxy URL: {error}", "Invalid username", "Invalid password".
Result<SettingsMap> load_proxy_config(const AppHandle& app, SettingsMap settings);

// The HTTP client's proxy for these settings; nothing without a URL (the caller then builds
// its client without a proxy) or when the URL cannot be used (logged).
std::optional<http::Proxy> to_http_client_proxy(const ProxyConfig& config);

}  // namespace corvanta::orchestrator
