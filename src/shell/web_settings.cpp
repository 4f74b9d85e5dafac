/*
 * Holds the service addresses the page and the shell work with, from the configuration to the JSON
 * document served to the page. One table of settings drives both the check of configured values
 * and their replacement from the environment, so both obey the same rules. Replacements happen
 * only when the caller allows them, and they also widen the page's fetch scope to the new
 * addresses. They must be applied before the document is built, since it is a snapshot of the
 * context.
 */
#include "shell/web_settings.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/http_client.hpp"
#include "base/log.hpp"
#include "orchestrator/proxy_check.hpp"
#include "shell/app_context.hpp"
#include "shell/grants/grant_table.hpp"
#include "shell/grants/url_pattern.hpp"

namespace corvanta::shell {

using nlohmann::json;

namespace {

constexpr std::string_view log_target = "desktop::shell::web_settings";

// An http(s) URL with a host; a base address loses its trailing "/".
Result<std::string> checked_value(std::string value, SettingKind kind) {
  // Free text is only checked for being present; spaces and other characters are kept as they are.
  if (kind == SettingKind::text) {
    if (value.empty()) return fail("it is empty");
    return value;
  }
  if (kind == SettingKind::email) {
    // One address: a local part, "@", a domain with a dot; nothing that would make it a list,
    // a header or a link with parameters.
    const auto at = value.find('@');
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // control characters. With it, non-ASCII letters pass.
    const bool plain = std::ranges::none_of(value, [](char c) {
      return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == ',' || c == ';' || c == '<' || c == '>' ||
             c == '"' || c == '?' || c == '&' || c == '/' || c == '\\';
    });
    if (!plain || at == 0 || at == std::string::npos || value.find('@', at + 1) != std::string::npos ||
        value.find('.', at) == std::string::npos || value.ends_with('.'))
      return failf("\"{}\" is no e-mail address", value);
    return value;
  }
  auto url = grants::parse_url(value);
  if (!url || !url->has_authority || url->host.empty() || (url->scheme != "http" && url->scheme != "https"))
    return failf("\"{}\" is no http or https address", value);
  // Paths get appended to a base address, and after a "?" or "#" they would no longer be part of
  // the path.
  if (value.find_first_of("?#") != std::string::npos) return failf("\"{}\" carries a query or fragment", value);
  // Only a base address is trimmed, so that appending "/path" gives no double slash. An issuer
  // keeps its slash, because OpenID Connect compares issuers character by character.
  if (kind == SettingKind::base)
    while (value.ends_with('/')) value.pop_back();
  return value;
}

// For the issuer, whose stored value may still end in "/".
std::string without_trailing_slash(std::string value) {
  while (value.ends_with('/')) value.pop_back();
  return value;
}

}  // namespace

// Each row ties a variable and a setting name to a kind of check and a field. The field comes as a
// function returning a reference, so one row can read and write in whichever ServiceAddresses it
// is given. The orchestrator's address has no row, so the environment cannot replace it. The name
// "hubUrl" is also compared in apply_environment_overrides and must change there too.
std::vector<OverridableSetting> overridable_settings() {
  using K = SettingKind;
  using S = ServiceAddresses;
  return {
      {"CORVANTA_HUB_URL", "hubUrl", K::base, [](S& s) -> std::string& { return s.hub; }},
      {"CORVANTA_AM_URL", "amUrl", K::base, [](S& s) -> std::string& { return s.access_manager; }},
      {"CORVANTA_SMARTONFHIR_URL", "smartonfhirUrl", K::base, [](S& s) -> std::string& { return s.smart_on_fhir; }},
      {"CORVANTA_IDENTITY_ISSUER", "identity.issuer", K::issuer, [](S& s) -> std::string& { return s.identity.issuer; }},
      {"CORVANTA_IDENTITY_CLIENT_ID", "identity.clientId", K::text,
       [](S& s) -> std::string& { return s.identity.client_id; }},
      {"CORVANTA_IDENTITY_AUDIENCE", "identity.audience", K::text,
       [](S& s) -> std::string& { return s.identity.audience; }},
      {"CORVANTA_IDENTITY_CLAIM_NAMESPACE", "identity.claimNamespace", K::text,
       [](S& s) -> std::string& { return s.identity.claim_namespace; }},
      {"CORVANTA_FEATURE_FLAGS_URL", "featureFlagsUrl", K::base, [](S& s) -> std::string& { return s.feature_flags; }},
      {"CORVANTA_LOG_INTAKE_URL", "logIntakeUrl", K::base, [](S& s) -> std::string& { return s.log_intake; }},
      {"CORVANTA_RELEASE_LIST_URL", "releaseListUrl", K::file, [](S& s) -> std::string& { return s.release_list; }},
      {"CORVANTA_ENVIRONMENT", "environment", K::text, [](S& s) -> std::string& { return s.environment; }},
      {"CORVANTA_SUPPORT_EMAIL", "supportEmail", K::email, [](S& s) -> std::string& { return s.support_email; }},
      {"CORVANTA_HUGGINGFACE_URL", "huggingFaceUrl", K::base, [](S& s) -> std::string& { return s.hugging_face; }},
  };
}

// Works in two passes: first each key must be there and hold a string, then the values are checked
// by kind. The first problem ends the parse, so a caller never gets a partly filled result.
Result<ServiceAddresses> parse_service_addresses(const json& section) {
  if (!section.is_object()) return fail("the services section is no object");
  // An empty string gets through here; it is left to the check by kind below.
  const auto text = [&](const json& object, const char* key) -> Result<std::string> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return failf("the services section lacks the text \"{}\"", key);
    return it->get<std::string>();
  };
  ServiceAddresses s;
  s.hub = CORVANTA_TRY(text(section, "hub"));
  s.access_manager = CORVANTA_TRY(text(section, "accessManager"));
  s.smart_on_fhir = CORVANTA_TRY(text(section, "smartOnFhir"));
  auto identity = section.find("identity");
  if (identity == section.end() || !identity->is_object()) return fail("the services section lacks \"identity\"");
  s.identity.issuer = CORVANTA_TRY(text(*identity, "issuer"));
  s.identity.client_id = CORVANTA_TRY(text(*identity, "clientId"));
  s.identity.audience = CORVANTA_TRY(text(*identity, "audience"));
  s.identity.claim_namespace = CORVANTA_TRY(text(*identity, "claimNamespace"));
  s.feature_flags = CORVANTA_TRY(text(section, "featureFlags"));
  s.log_intake = CORVANTA_TRY(text(section, "logIntake"));
  s.release_list = CORVANTA_TRY(text(section, "releaseList"));
  s.support_email = CORVANTA_TRY(text(section, "supportEmail"));
  s.hugging_face = CORVANTA_TRY(text(section, "huggingFace"));
  s.orchestrator = CORVANTA_TRY(text(section, "orchestrator"));
  s.environment = CORVANTA_TRY(text(section, "environment"));
  for (const auto& setting : overridable_settings()) {
    // The reference points into the result, so the checked form replaces the configured one: a
    // base ending in "/api/" is kept as "/api".
    auto& value = setting.field(s);
    auto checked = checked_value(value, setting.kind);
    if (!checked) return failf("the setting {}: {}", setting.name, checked.error().message());
    value = std::move(*checked);
  }
  // Checked outside the loop because it has no row in the table; the checked form is dropped, so
  // the address stays as written.
  if (!checked_value(s.orchestrator, SettingKind::base)) return failf("the orchestrator address \"{}\" is no URL", s.orchestrator);
  return s;
}

// An unset or empty variable leaves its setting alone. A value that fails its check is reported in
// `refused` and the configured one stays, so one bad variable does not stop the others.
Overrides replace_from_environment(ServiceAddresses& services, const EnvironmentLookup& env) {
  Overrides out;
  for (const auto& setting : overridable_settings()) {
    auto value = env(setting.variable);
    if (!value || value->empty()) continue;
    auto checked = checked_value(*value, setting.kind);
    if (!checked) {
      out.refused.push_back(fmt::format("{}: {}", setting.variable, checked.error().message()));
      continue;
    }
    // Copied here first, because the next line moves the value into the report.
    setting.field(services) = *checked;
    out.replaced.push_back({std::string(setting.variable), std::string(setting.name), std::move(*checked)});
  }
  // Only the path is noted; the file is first used in apply_environment_overrides.
  if (auto ca = env(extra_ca_variable); ca && !ca->empty()) out.extra_ca_file = std::filesystem::path(*ca);
  return out;
}

// Adds to the global http scope what the existing scopes do not yet admit, and returns just the
// added patterns. An address already covered by a shipped pattern leaves the table unchanged.
std::vector<std::string> admit_for_fetch(grants::GrantTable& table, const ServiceAddresses& services) {
  // The page's own fetches: the API bases, the identity provider, flags, log intake, releases,
  // Hugging Face.
  struct Wanted {
    std::string probe;    // a URL the page fetches
    std::string pattern;  // what admits it
  };
  std::vector<Wanted> wanted;
  for (const auto& base : {services.hub, services.access_manager, services.smart_on_fhir, services.feature_flags,
                           services.log_intake, services.hugging_face, without_trailing_slash(services.identity.issuer)})
    wanted.push_back({base + "/", base + "/*"});
  // The release list is a single file, so it is admitted exactly, with no wildcard.
  wanted.push_back({services.release_list, services.release_list});

  // Gathers the scopes that bear on a fetch: those of the fetch command's own entries, and the
  // global one. Entries without a scope, or naming one the table lacks, add nothing.
  std::vector<const grants::Scope*> scopes;
  if (auto entries = table.allowed.find("plugin:http|fetch"); entries != table.allowed.end())
    for (const auto& entry : entries->second)
      if (entry.scope)
        if (auto scope = table.command_scopes.find(*entry.scope); scope != table.command_scopes.end())
          scopes.push_back(&scope->second);
  // Creates the global scope if the table has none, so there is always a place to add to.
  auto& global = table.global_scopes["http"];
  scopes.push_back(&global);

  // An entry that is no object, has no text "url" or does not compile counts as no match, so it
  // neither admits nor denies.
  const auto matches_any = [&](const std::vector<json>& values, const std::string& url) {
    return std::ranges::any_of(values, [&](const json& v) {
      if (!v.is_object() || !v.contains("url") || !v["url"].is_string()) return false;
      auto pattern = grants::UrlPattern::compile(v["url"].get<std::string>());
      return pattern && pattern->matches(url);
    });
  };
  std::vector<std::string> added;
  for (const auto& w : wanted) {
    bool denied = std::ranges::any_of(scopes, [&](const grants::Scope* s) { return matches_any(s->deny, w.probe); });
    // The global scope is among those searched, so a pattern added for one address already counts
    // for the next: two settings with the same base yield one entry.
    bool allowed = std::ranges::any_of(scopes, [&](const grants::Scope* s) { return matches_any(s->allow, w.probe); });
    if (allowed && !denied) continue;
    if (std::ranges::find(added, w.pattern) != added.end()) continue;
    global.allow.push_back(json{{"url", w.pattern}});
    added.push_back(w.pattern);
  }
  return added;
}

// The order matters: the hub address and the fetch scope are taken from the services after
// replacement. Refused values only cause a warning, but a certificate file that cannot be used is
// returned as an error, with the replacements already in place.
Status apply_environment_overrides(AppContext& context, bool allowed, const EnvironmentLookup& env) {
  if (!allowed) return {};
  auto& services = context.config.services;
  auto overrides = replace_from_environment(services, env);
  for (const auto& r : overrides.refused) log::warn(log_target, "ignoring the environment's {}", r);
  for (const auto& r : overrides.replaced)
    log::warn(log_target, "development build: {} replaces the setting {} with {}", r.variable, r.name, r.value);
  // The native proxy test asks the same hub as the page.
  if (std::ranges::any_of(overrides.replaced, [](const Replacement& r) { return r.name == "hubUrl"; }))
    orchestrator::use_hub_web_address(services.hub);
  if (!overrides.replaced.empty()) {
    // The change is made on a copy which then takes the old table's place, so a holder of the
    // earlier pointer never sees the table change under it.
    auto table = std::make_shared<grants::GrantTable>(*context.grants);
    for (const auto& pattern : admit_for_fetch(*table, services))
      log::warn(log_target, "development build: the fetch scope admits {}", pattern);
    context.grants = std::move(table);
  }
  if (overrides.extra_ca_file) {
    CORVANTA_TRY_VOID(http::trust_extra_certificates(*overrides.extra_ca_file));
    log::warn(log_target, "development build: {} adds the certificates of {} to the trusted ones", extra_ca_variable,
              overrides.extra_ca_file->string());
  }
  return {};
}

// Keys equal the setting names of overridable_settings, with a dotted name such as
// "identity.issuer" becoming a nested object. A renamed key must be changed in both places.
std::string web_settings_document(const AppContext& context) {
  const auto& s = context.config.services;
  json doc = {
      {"hubUrl", s.hub},
      {"amUrl", s.access_manager},
      {"smartonfhirUrl", s.smart_on_fhir},
      {"identity",
       {{"issuer", s.identity.issuer},
        {"clientId", s.identity.client_id},
        {"audience", s.identity.audience},
        {"claimNamespace", s.identity.claim_namespace}}},
      {"featureFlagsUrl", s.feature_flags},
      {"logIntakeUrl", s.log_intake},
      {"releaseListUrl", s.release_list},
      {"supportEmail", s.support_email},
      {"huggingFaceUrl", s.hugging_face},
      {"orchestratorUrl", s.orchestrator},
      {"environment", s.environment},
      {"appVersion", context.package.version},
      // The interface's own development road (pages from the development server, sign-in through
      // the loopback listener), not the environment's replacements.
      {"developmentBuild", context.dev_server},
  };
  return doc.dump();
}

// "no-store" keeps the web view from reusing an earlier run's document after the settings have
// changed. The key is the path without its first character.
AssetResponse web_settings_response(const std::string& document) {
  AssetResponse r;
  r.status = 200;
  r.content_type = "application/json";
  r.body = document;
  r.headers = {{"Cache-Control", "no-store"}};
  r.key = std::string(web_settings_path.substr(1));
  return r;
}

}  // namespace corvanta::shell
