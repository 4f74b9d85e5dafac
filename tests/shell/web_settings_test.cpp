/*
 * Checks the settings document handed to the web page: its built-in values, the environment
 * variables that may replace them, and the fetch permissions that follow from a replacement. Each
 * case builds a fresh app context and passes a plain map in place of the process environment. It
 * then parses the JSON document, or asks the access control whether the main window may fetch a
 * URL. Replacement is tried at two levels: directly on the service settings, and through the whole
 * override step, which also widens the grants, logs what it did and sets the hub address the proxy
 * check uses.
 */
#include "shell/web_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "build_settings.hpp"
#include "orchestrator/proxy_check.hpp"
#include "shell/app_context.hpp"
#include "shell/grants/access_control.hpp"
#include "shell/grants/grant_table.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::shell {
namespace {

using nlohmann::json;

// The map moves into the returned closure, so the lookup owns its values and a caller may pass a
// temporary. A name that is not in the map answers nullopt, which stays distinct from a variable
// present with an empty value.
EnvironmentLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    // The map has no transparent comparator, so the string_view must become a std::string before
    // it can be searched for.
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

AppContext context() {
  auto built = build_app_context(AssetTable());
  // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(built) << built.error().message();
  return std::move(*built);
}

// Whether the main window's page may fetch `url` through the HTTP plugin.
bool page_may_fetch(const AppContext& c, const std::string& url) {
  // Built anew from the context's current grants on each call, so a question asked after the
  // override step sees the addresses that step admitted.
  grants::AccessControl access(*c.grants, {}, {c.own_origin()});
  return bool(access.check("plugin:http|fetch", "main", "corvanta://localhost/", json{{"url", url}}));
}

TEST(WebSettings, TheDocumentCarriesTheConfiguredProductionAddresses) {
  auto c = context();
  auto doc = json::parse(web_settings_document(c));
  // Addresses are compared with the build constants where the document takes them from there, and
  // with literal texts elsewhere. The issuer constant is a bare host, so the expected value adds
  // the scheme and a closing slash.
  EXPECT_EQ(doc["hubUrl"], build::hub_web_address);
  EXPECT_EQ(doc["amUrl"], "https://am.corvanta.ai");
  EXPECT_EQ(doc["smartonfhirUrl"], "https://smartonfhir.corvanta.ai");
  EXPECT_EQ(doc["identity"]["issuer"], fmt::format("https://{}/", build::patient_api_jwt_issuer));
  EXPECT_EQ(doc["identity"]["audience"], build::patient_api_jwt_audience);
  // The client id is pinned by its length alone, 32 characters, and the claim namespace just below
  // by its scheme alone.
  EXPECT_EQ(doc["identity"]["clientId"].get<std::string>().size(), 32u);
  EXPECT_TRUE(doc["identity"]["claimNamespace"].get<std::string>().starts_with("https://"));
  EXPECT_EQ(doc["releaseListUrl"], build::updater_endpoint);
  EXPECT_EQ(doc["orchestratorUrl"], "http://localhost:29207");
  EXPECT_EQ(doc["environment"], "production");
  EXPECT_EQ(doc["supportEmail"], "support@corvanta.ai");
  EXPECT_EQ(doc["huggingFaceUrl"], "https://huggingface.co");
  EXPECT_EQ(doc["appVersion"], build::app_version);
  // Compared with the build's own flag, so the check holds whether or not the tests are built with
  // the development UI server.
  EXPECT_EQ(doc["developmentBuild"], build::ui_dev_server);
  for (const char* key : {"featureFlagsUrl", "logIntakeUrl"})
    EXPECT_TRUE(doc[key].get<std::string>().starts_with("https://")) << key;

  // Every production address is already inside the fetch scope: nothing is added for them.
  auto table = *c.grants;
  // The call returns the addresses it had to add. It works on a copy of the table, so the
  // context's own grants stay as they were built.
  EXPECT_EQ(admit_for_fetch(table, c.config.services), std::vector<std::string>{});

  auto answer = web_settings_response(web_settings_document(c));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "application/json");
}

TEST(WebSettings, TheEnvironmentReplacesEachSettingAndBadValuesKeepTheDefault) {
  // One variable with the value it is set to, and the document member that has to show the effect.
  struct Row {
    std::string variable, value;
    std::string document_key;  // "a.b" for nested members
    std::optional<std::string> expected;  // none: refused, the default stays
  };
  const std::vector<Row> rows = {
      {"CORVANTA_HUB_URL", "http://127.0.0.1:4100/", "hubUrl", "http://127.0.0.1:4100"},
      {"CORVANTA_AM_URL", "https://127.0.0.1:4101", "amUrl", "https://127.0.0.1:4101"},
      {"CORVANTA_SMARTONFHIR_URL", "http://localhost:4102/pairing", "smartonfhirUrl", "http://localhost:4102/pairing"},
      {"CORVANTA_IDENTITY_ISSUER", "https://127.0.0.1:4103/", "identity.issuer", "https://127.0.0.1:4103/"},
      {"CORVANTA_IDENTITY_CLIENT_ID", "testclient", "identity.clientId", "testclient"},
      {"CORVANTA_IDENTITY_AUDIENCE", "http://127.0.0.1:4100/api", "identity.audience", "http://127.0.0.1:4100/api"},
      {"CORVANTA_IDENTITY_CLAIM_NAMESPACE", "https://test/", "identity.claimNamespace", "https://test/"},
      {"CORVANTA_FEATURE_FLAGS_URL", "http://127.0.0.1:4104", "featureFlagsUrl", "http://127.0.0.1:4104"},
      {"CORVANTA_LOG_INTAKE_URL", "http://127.0.0.1:4105", "logIntakeUrl", "http://127.0.0.1:4105"},
      {"CORVANTA_RELEASE_LIST_URL", "http://127.0.0.1:4106/releases.json", "releaseListUrl",
       "http://127.0.0.1:4106/releases.json"},
      {"CORVANTA_ENVIRONMENT", "test", "environment", "test"},
      {"CORVANTA_SUPPORT_EMAIL", "help@clinic.example", "supportEmail", "help@clinic.example"},
      {"CORVANTA_HUGGINGFACE_URL", "https://127.0.0.1:4107/huggingface/", "huggingFaceUrl", "https://127.0.0.1:4107/huggingface"},
      // Refused: no http(s) address, a query, a file URL; an empty variable counts as unset.
      {"CORVANTA_HUB_URL", "ftp://127.0.0.1/", "hubUrl", std::nullopt},
      {"CORVANTA_AM_URL", "not an address", "amUrl", std::nullopt},
      {"CORVANTA_LOG_INTAKE_URL", "http://127.0.0.1:1/?token=x", "logIntakeUrl", std::nullopt},
      {"CORVANTA_RELEASE_LIST_URL", "file:///etc/passwd", "releaseListUrl", std::nullopt},
      {"CORVANTA_IDENTITY_CLIENT_ID", "", "identity.clientId", std::nullopt},
      // One plain address only: no list, no display name, no link parameters.
      {"CORVANTA_SUPPORT_EMAIL", "help@clinic.example, other@evil.example", "supportEmail", std::nullopt},
      {"CORVANTA_SUPPORT_EMAIL", "Help <help@clinic.example>", "supportEmail", std::nullopt},
      {"CORVANTA_SUPPORT_EMAIL", "help@clinic.example?cc=other@evil.example", "supportEmail", std::nullopt},
      {"CORVANTA_SUPPORT_EMAIL", "help.clinic.example", "supportEmail", std::nullopt},
  };
  // Splits at the first dot, so "identity.issuer" reads doc["identity"]["issuer"]. at() throws on
  // a missing member, whereas operator[] on a const document has no defined result for one.
  const auto member = [](const json& doc, const std::string& key) {
    auto dot = key.find('.');
    return dot == std::string::npos ? doc.at(key) : doc.at(key.substr(0, dot)).at(key.substr(dot + 1));
  };
  const auto defaults = json::parse(web_settings_document(context()));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.variable + "=" + row.value);
    // A fresh context for each row keeps one row's replacement from showing up in the next, and
    // lets exactly one replaced or refused entry be expected.
    auto c = context();
    auto overrides = replace_from_environment(c.config.services, environment({{row.variable, row.value}}));
    auto doc = json::parse(web_settings_document(c));
    if (row.expected) {
      EXPECT_EQ(member(doc, row.document_key), *row.expected);
      // Has to stop the test when the count is wrong, because the next line reads the first
      // element.
      ASSERT_EQ(overrides.replaced.size(), 1u);
      EXPECT_EQ(overrides.replaced[0].name, row.document_key);
      EXPECT_TRUE(overrides.refused.empty());
    } else {
      EXPECT_EQ(member(doc, row.document_key), member(defaults, row.document_key));
      EXPECT_TRUE(overrides.replaced.empty());
      // An empty value is listed neither as replaced nor as refused, since it counts as unset. Any
      // other value in the rows without an expected text must be listed as refused exactly once.
      EXPECT_EQ(overrides.refused.size(), row.value.empty() ? 0u : 1u);
    }
  }
}

// With the development flag false the whole step must change nothing. Even the CA file that does
// not exist raises no error, although a missing file makes the same call fail in a development
// build.
TEST(WebSettings, AReleaseBuildIgnoresTheEnvironment) {
  auto c = context();
  const auto before = web_settings_document(c);
  const auto grants_before = c.grants;
  log::Capture logs;
  auto applied = apply_environment_overrides(
      c, false, environment({{"CORVANTA_HUB_URL", "http://127.0.0.1:4100"}, {"CORVANTA_EXTRA_CA_FILE", "/nonexistent"}}));
  ASSERT_TRUE(applied);
  EXPECT_EQ(web_settings_document(c), before);
  EXPECT_EQ(c.grants, grants_before);
  EXPECT_FALSE(page_may_fetch(c, "http://127.0.0.1:4100/api/health"));
  EXPECT_TRUE(logs.messages("desktop::shell::web_settings").empty());
  // defaults() is asked without a context, so this looks at state outside `c`: the proxy check's
  // hub address must stay the built-in one as well.
  EXPECT_EQ(orchestrator::ProxyCheckOptions::defaults().hub_web_address, build::hub_web_address);
}

// Four usable replacements and one refused value in a single call. The refused one is logged and
// skipped; it does not make the step fail.
TEST(WebSettings, ADevelopmentBuildLogsEachReplacementAndAdmitsOnlyTheReplacedAddresses) {
  auto c = context();
  // Has to exist before the step runs, because the log lines are written during that call.
  log::Capture logs;
  auto applied = apply_environment_overrides(c, true,
                                             environment({{"CORVANTA_HUB_URL", "http://127.0.0.1:4100"},
                                                          {"CORVANTA_IDENTITY_ISSUER", "http://127.0.0.1:4103/"},
                                                          {"CORVANTA_RELEASE_LIST_URL", "http://127.0.0.1:4106/releases.json"},
                                                          {"CORVANTA_AM_URL", "https://127.0.0.1:4101"},
                                                          {"CORVANTA_LOG_INTAKE_URL", "gopher://x"}}));
  ASSERT_TRUE(applied) << applied.error().message();

  std::vector<std::string> warnings;
  // Filtering by target and level makes the checks below prove that the lines are warnings too,
  // not merely that the text was logged somewhere.
  for (const auto& r : logs.records())
    if (r.target == "desktop::shell::web_settings" && r.level == log::Level::warn) warnings.push_back(r.message);
  const auto logged = [&](std::string_view needle) {
    return std::ranges::any_of(warnings, [&](const std::string& m) { return m.find(needle) != std::string::npos; });
  };
  EXPECT_TRUE(logged("CORVANTA_HUB_URL replaces the setting hubUrl with http://127.0.0.1:4100"));
  EXPECT_TRUE(logged("CORVANTA_AM_URL replaces the setting amUrl with https://127.0.0.1:4101"));
  EXPECT_TRUE(logged("CORVANTA_IDENTITY_ISSUER replaces"));
  EXPECT_TRUE(logged("CORVANTA_RELEASE_LIST_URL replaces"));
  EXPECT_TRUE(logged("ignoring the environment's CORVANTA_LOG_INTAKE_URL"));
  // The native proxy test asks the same hub.
  EXPECT_EQ(orchestrator::ProxyCheckOptions::defaults().hub_web_address, "http://127.0.0.1:4100");

  // The replaced http addresses are inside the fetch scope (the https one already was) ...
  EXPECT_TRUE(page_may_fetch(c, "http://127.0.0.1:4100/api/health"));
  EXPECT_TRUE(page_may_fetch(c, "http://127.0.0.1:4103/oauth/token"));
  EXPECT_TRUE(page_may_fetch(c, "http://127.0.0.1:4106/releases.json"));
  EXPECT_TRUE(page_may_fetch(c, "https://127.0.0.1:4101/api/x"));
  EXPECT_TRUE(page_may_fetch(c, "http://localhost:29207/health"));
  // ... and nothing else: other ports and other files of the release host stay outside.
  EXPECT_FALSE(page_may_fetch(c, "http://127.0.0.1:4107/"));
  // Same host and port as the admitted release list, but another file name, so it shows that the
  // grant covers the file and not its origin.
  EXPECT_FALSE(page_may_fetch(c, "http://127.0.0.1:4106/other.json"));
  // The log intake variable held a gopher address and was refused, so no grant came from it.
  EXPECT_FALSE(page_may_fetch(c, "http://127.0.0.1:4105/"));
  auto table = *c.grants;
  EXPECT_EQ(admit_for_fetch(table, c.config.services), std::vector<std::string>{}) << "admitting twice adds nothing";
}

// Both ways to have no certificate, a file without one and a file that does not exist, must stop
// the override step with an error that names the path.
TEST(WebSettings, AnExtraCaFileThatHoldsNoCertificateFailsClearly) {
  testing::TempDir dir;
  auto bad = dir / "bad.pem";
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // text is on disk before the loop reads it.
  std::ofstream(bad) << "no certificate here\n";
  for (const auto& file : {bad, dir / "missing.pem"}) {
    auto c = context();
    auto applied = apply_environment_overrides(c, true, environment({{"CORVANTA_EXTRA_CA_FILE", file.string()}}));
    // Must stop here on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.error().message().find(file.string()), std::string::npos) << applied.error().message();
  }
}

}  // namespace
}  // namespace corvanta::shell
