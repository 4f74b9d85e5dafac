/*
 * Checks, stores and restores the user's proxy settings. A change is validated and tried out
 * first, and then written under the state's lock to the keychain, the shared state and the
 * settings file. `load_proxy_config` does the reverse: it joins the URL and username from the
 * settings with the keychain password and passes the full address to the state's users, the
 * process environment and the returned settings. The password itself is not written to the
 * settings file.
 */
#include "orchestrator/proxy.hpp"

#include <nlohmann/json.hpp>

#include "base/app_handle.hpp"
#include "base/log.hpp"
#include "base/process_env.hpp"
#include "build_settings.hpp"
#include "keys/keyring_store.hpp"
#include "orchestrator/config.hpp"

namespace corvanta::orchestrator {

namespace {

constexpr std::string_view T = proxy_log_target;

// One body serves both JSON types, and `ordered_json` keeps the keys in this order. An unset value
// becomes null instead of being left out. The result holds the password in plain text.
template <typename Json>
void write_json(Json& j, const ProxyConfig& c) {
  auto text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  j = Json::object();
  j["proxyUsername"] = text(c.proxy_username);
  j["proxyPassword"] = text(c.proxy_password);
  j["proxyUrl"] = text(c.proxy_url);
  j["noProxy"] = text(c.no_proxy);
}

std::optional<std::string> non_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// A missing name and an empty value mean the same, because `store_proxy_config` writes an empty
// value for an unset one.
std::optional<std::string> non_empty_setting(const SettingsMap& settings, const std::string& name) {
  auto it = settings.find(name);
  if (it == settings.end()) return std::nullopt;
  return non_empty(it->second);
}

// Storing and loading both go through here, so they address the same keychain entry.
keys::keyring_store::StoreResult<keys::keyring_store::Entry> password_entry() {
  return keys::keyring_store::Entry::make(build::product_name, proxy_password_account);
}

}  // namespace

void to_json(nlohmann::json& j, const ProxyConfig& config) { write_json(j, config); }
void to_json(nlohmann::ordered_json& j, const ProxyConfig& config) { write_json(j, config); }

Result<ProxyConfig> get_proxy_config(ManagedProxyConfig& state) {
  log::info(T, "Getting proxy config from state");
  // The caller gets a copy, which later changes to the state do not reach.
  ProxyConfig copy = state.get();
  log::info(T, "Proxy config retrieved from state");
  return copy;
}

// Returns the URL with the credentials placed in it. They come as a pair: a username with an empty
// password is refused, and so is the reverse. When both are empty the URL is returned as parsed,
// including any credentials it already contained.
Result<http::Url> validate_proxy_url(std::string_view text, std::string_view username, std::string_view password) {
  auto url = http::Url::parse(text);
  if (!url) return fail("Could not parse provided proxy URL");
  auto scheme = url->scheme();
  if (scheme != "http" && scheme != "https") return fail("Proxy scheme must be set (e.g. http/https).");
  if (username.empty() && password.empty()) {
    log::info(T, "Storing proxy as unauthenticated proxy.");
    return url;
  }
  if (username.empty() || password.empty())
    return fail("Both username and password are required if proxy requires authentication.");
  if (!url->set_username(username)) return fail("Invalid username provided.");
  if (!url->set_password(password)) return fail("Invalid password provided.");
  return url;
}

Result<void> set_proxy_config(const AppHandle& app, ManagedProxyConfig& state, const SetProxyConfigArgs& args,
                              const ProxyCheckOptions& options) {
  ProxyConfig next;  // an empty URL clears everything (the credentials are ignored)
  if (!args.proxy_url.empty()) {
    log::debug(T, "Validating proxy URL");
    // Validation and the proxy test come before the lock is taken, so a slow test does not block
    // other users of the state and a failed one leaves the stored settings as they were.
    auto url = CORVANTA_TRY(validate_proxy_url(args.proxy_url, args.proxy_username, args.proxy_password));
    auto working = CORVANTA_TRY(find_correct_proxy_configuration(std::move(url), options));
    next.proxy_username = non_empty(args.proxy_username);
    next.proxy_password = non_empty(args.proxy_password);
    next.proxy_url = args.proxy_url;  // as entered: the scheme that passed the test is not kept
    // Comes from the configuration that passed the test; the caller's arguments are not consulted
    // for it.
    next.no_proxy = std::move(working.no_proxy);
  }

  log::info(T, "Acquiring proxy config mutex");
  // Held until `store_proxy_config` returns, so that two changes at once cannot mix their
  // keychain, state and file values.
  auto locked = state.lock();
  log::info(T, "Proxy config mutex acquired");
  auto path = get_config_file_path(app);
  if (!path) return fail("Could not resolve configuration file path.");
  return store_proxy_config(*locked, next, *path);
}

// The caller must hold the lock that guards `locked_state`. The steps run in a fixed order and a
// failure stops there without undoing the earlier ones: when the file cannot be written, the
// keychain and the state already have the new values.
Result<void> store_proxy_config(ProxyConfig& locked_state, const ProxyConfig& new_config,
                                const std::filesystem::path& settings_file) {
  if (!new_config.proxy_url || new_config.proxy_url->empty()) {
    log::debug(T, "New proxy config is empty, proxy functionality will be disabled.");
    // Only clearing touches the environment here. A new address gets there through
    // `load_proxy_config`.
    process_env::set("HTTP_PROXY", "");
    process_env::set("HTTPS_PROXY", "");
  }

  log::debug(T, "Storing Proxy Config in Keychain");
  auto entry = password_entry();
  if (!entry) return fail("Failed to access keychain.");
  // Without a password an empty one is stored, which overwrites the one from the previous proxy.
  if (!entry->set_password(new_config.proxy_password.value_or(""))) return fail("Failed to set password in keychain.");

  locked_state = new_config;

  auto file = EnvFile::read(settings_file);
  if (!file) return fail("Failed to update configuration file.");
  // Unset values are written as empty text, which replaces the old ones and reads back as not set.
  file->update("PROXY_URL", new_config.proxy_url.value_or(""))
      .update("PROXY_USERNAME", new_config.proxy_username.value_or(""))
      .update("NO_PROXY", new_config.no_proxy.value_or(""));
  if (!file->write()) return fail("Failed to update configuration file.");
  return {};
}

// Without a stored proxy URL the settings come back unchanged, and neither the keychain, the state
// nor the environment is touched.
Result<SettingsMap> load_proxy_config(const AppHandle& app, SettingsMap settings) {
  auto stored_url = settings.find("PROXY_URL");
  // Clearing the proxy leaves an empty PROXY_URL in the file: that is no proxy too.
  if (stored_url == settings.end() || stored_url->second.empty()) {
    log::info(T, "No proxy has been configured in the orchestrator config.");
    return settings;
  }

  log::info(T, "Proxy URL set, attempting to retrieve credentials.");
  auto entry = password_entry();
  if (!entry) return fail("Could not access keychain");
  log::debug(T, "Attempting to retrieve proxy password from keychain");
  std::optional<std::string> password;
  if (auto read = entry->get_password()) password = std::string(read->view());  // none stored: no password

  auto url = http::Url::parse(stored_url->second);
  if (!url) return failf("Unable to parse proxy URL: {}", url.error().message());

  auto state = app.try_state<ManagedProxyConfig>();
  if (!state) return fail("the proxy settings are not registered");
  log::info(T, "Acquiring proxy config mutex");
  auto locked = state->lock();
  log::info(T, "Proxy config mutex acquired");

  auto no_proxy = non_empty_setting(settings, "NO_PROXY");
  locked->no_proxy = no_proxy;
  // Taken before the credentials are added below, so that the state keeps them in their own
  // fields. Moved further down, this would copy the password into the state's URL.
  locked->proxy_url = url->text();

  auto username = non_empty_setting(settings, "PROXY_USERNAME");
  // Both parts are needed; with only one of them the address is used without adding credentials.
  if (username && password) {
    log::info(T, "Setting credentials on proxy.");
    if (!url->set_username(*username)) return fail("Invalid username");
    if (!url->set_password(*password)) return fail("Invalid password");
    locked->proxy_username = username;
    locked->proxy_password = password;
  } else {
    log::debug(T, "No username or password set for proxy.");
  }

  const std::string address = url->text();  // with the credentials: never logged
  // An orchestrator spawned later also gets these, since its environment starts from this
  // process's own.
  process_env::set("HTTP_PROXY", address);
  process_env::set("HTTPS_PROXY", address);
  // Set even when empty, so that a value inherited by this process does not stay in force.
  process_env::set("NO_PROXY", no_proxy.value_or(""));
  log::info(T, "Proxy configured.");

  SettingsMap extended{{"HTTP_PROXY", address}, {"HTTPS_PROXY", address}};
  // The settings are laid over the derived entries, so an HTTP_PROXY written in the settings file
  // wins over the address built here.
  for (auto& [name, value] : settings) extended.insert_or_assign(name, std::move(value));
  return extended;
}

// An empty result means a client without a proxy. Settings that cannot be parsed give the same
// result, with only the log entry to tell the two apart.
std::optional<http::Proxy> to_http_client_proxy(const ProxyConfig& config) {
  if (!config.proxy_url) return std::nullopt;
  auto proxy = http::Proxy::from_url(*config.proxy_url);
  if (!proxy) {
    log::error(T, "Could not turn the proxy settings into an HTTP client proxy: {}", proxy.error().message());
    return std::nullopt;
  }
  // The credentials are set as separate fields because the URL in the state normally comes without
  // them.
  if (config.proxy_username && config.proxy_password) {
    proxy->username = config.proxy_username;
    proxy->password = config.proxy_password;
  }
  if (config.no_proxy && !config.no_proxy->empty()) proxy->exclude(*config.no_proxy);
  return std::move(*proxy);
}

}  // namespace corvanta::orchestrator
