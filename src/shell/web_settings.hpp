// The outside addresses the web interface talks to (hub, identity provider, access manager, EHR
// pairing service, feature flags, log intake, release list, Hugging Face): production defaults in the
// application configuration; a development build lets the environment replace each at start.
// The page reads them as GET /web-settings.json from its own origin.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "shell/asset_table.hpp"

namespace corvanta::shell {

struct AppContext;

namespace grants {
struct GrantTable;
}

struct IdentitySettings {
  std::string issuer;           // the identity provider's address
  std::string client_id;        // the interface's OAuth client id there
  std::string audience;         // the hub API's address
  std::string claim_namespace;  // URL prefix of the platform's custom claims
};

struct ServiceAddresses {
  std::string hub;
  std::string access_manager;
  std::string smart_on_fhir;
  IdentitySettings identity;
  std::string feature_flags;
  std::string log_intake;
  std::string release_list;  // the address of the release feed file
  std::string support_email;  // named in the interface's texts when a log report fails
  std::string hugging_face;   // Hugging Face's origin: the model search and the diagnostics' download
  std::string orchestrator;  // the local orchestrator (fixed, not replaced)
  std::string environment;   // "production"
};

// Reads the configuration's "services" section. Every address must be an http(s) URL.
Result<ServiceAddresses> parse_service_addresses(const nlohmann::json& section);

// What a setting holds: a base address (no trailing "/"; the page appends paths), the address
// of one file, the identity provider's issuer (kept exactly; the page appends its paths), a
// plain text, or one e-mail address.
enum class SettingKind { base, file, issuer, text, email };

// One setting the environment may replace: its variable, its name in the settings document
// ("hubUrl", "identity.clientId", ...), its kind and where it lives.
struct OverridableSetting {
  std::string_view variable;
  std::string_view name;
  SettingKind kind = SettingKind::base;
  std::string& (*field)(ServiceAddresses&) = nullptr;
};
std::vector<OverridableSetting> overridable_settings();

// The variable naming an extra CA bundle (PEM) that the native HTTP client trusts.
inline constexpr std::string_view extra_ca_variable = "CORVANTA_EXTRA_CA_FILE";

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct Replacement {
  std::string variable;
  std::string name;
  std::string value;
};

struct Overrides {
  std::vector<Replacement> replaced;  // in the order of overridable_settings()
  std::vector<std::string> refused;   // "<VARIABLE>: <reason>" for values that were not taken
  std::optional<std::filesystem::path> extra_ca_file;
};

// Lays the environment's values over `services`. An empty variable counts as unset; a value
// that is no http(s) address is refused and the default kept.
Overrides replace_from_environment(ServiceAddresses& services, const EnvironmentLookup& env);

// Widens the HTTP plugin's fetch scope so that each address of `services` the page fetches is
// inside it: an address the scope already admits adds nothing; another adds "<address>/*" (the
// release list, a file, only itself). Answers the patterns added.
std::vector<std::string> admit_for_fetch(grants::GrantTable& table, const ServiceAddresses& services);

// What the start does with the environment: nothing unless `allowed` (a development build);
// else each replacement is logged at warn, the extra CA bundle is trusted by the native HTTP
// client, and replaced addresses are admitted to the fetch scope. Fails only on an extra CA file
// that cannot be used.
Status apply_environment_overrides(AppContext& context, bool allowed, const EnvironmentLookup& env);

// The settings document of the page.
inline constexpr std::string_view web_settings_path = "/web-settings.json";
std::string web_settings_document(const AppContext& context);
AssetResponse web_settings_response(const std::string& document);

}  // namespace corvanta::shell
