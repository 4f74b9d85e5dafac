// The EHR connections besides the standalone login, end to end in the real window: the
// backend-service connection whose public keys the site registers at its EHR (the fixture's
// token endpoint checks every client assertion against them) with the FHIR request tester, and
// the NextGen pairing through the platform's pairing service.
#include <gtest/gtest.h>

#include "ehr_window.hpp"

namespace corvanta::testing {
namespace {

class EhrServicesInRealWindow : public EhrInRealWindow {
 protected:
  // The EHR page through its sidebar item, as a user reaches it.
  void open_ehr_page(const std::string& menu_title) {
    auto clicked = click("//nav[@aria-label='Main']//*[normalize-space()=" + json(menu_title).dump() + "]");
    ASSERT_TRUE(clicked) << clicked.error().message();
    auto opened = page_eventually(session_->driver(), "return location.pathname === '/ehr';");
    ASSERT_TRUE(opened) << opened.error().message();
  }

  // The value of the field labelled `label`, once `ready` (a page expression over `v`) holds.
  Result<std::string> field_value(const std::string& label, const std::string& ready) {
    auto value = page_eventually(session_->driver(),
                                 "const l = [...document.querySelectorAll('label')].find((x) => x.textContent.trim() === " + json(label).dump() +
                                     "); const f = l && document.getElementById(l.htmlFor); const v = f ? f.value : ''; return (" + ready +
                                     ") ? v : null;",
                                 60s);
    if (!value) return std::unexpected(value.error());
    return value->get<std::string>();
  }

  json backend_config(bool registered, const std::string& kid = "") const {
    const auto& o = server_->https_origin();
    json config = {{"name", "Site EHR"},
                   {"hasEHRRegisteredJWKs", registered},
                   {"clientId", "backend-client"},
                   {"audience", o + "/ehrbackend/token"},
                   {"tokenUrl", o + "/ehrbackend/token"},
                   {"scope", "system/Patient.read"},
                   {"fhirBaseUrl", o + "/fhir/"}};
    if (!kid.empty()) config["kid"] = kid;
    return config;
  }
};

TEST_F(EhrServicesInRealWindow, TheSiteRegistersTheShownKeysThenTheBackendServiceConnectsAndTheTesterReadsTheFhirServer) {
  ASSERT_TRUE(server_->control("POST", "flags", {{"ehrBackendServiceAuthConfig", {{"value", backend_config(false)}}},
                                                 {"enableFhirRequestDebugger", {{"value", true}}}}));
  sign_in();
  if (HasFatalFailure()) return;
  open_ehr_page("Site EHR");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for_text("Awaiting configuration with your EHR."));
  auto shown = field_value("Public JWKs", "v.includes('\"keys\"')");
  ASSERT_TRUE(shown) << shown.error().message();
  auto jwks = json::parse(*shown, nullptr, false);
  ASSERT_TRUE(jwks.is_object() && jwks["keys"].size() == 2) << *shown;
  EXPECT_EQ(jwks["keys"][0]["alg"], "ES384");
  EXPECT_EQ(jwks["keys"][1]["alg"], "RS384");
  for (const auto& key : jwks["keys"]) EXPECT_FALSE(key.contains("d")) << key.dump();
  const auto kid = jwks["keys"][0]["kid"].get<std::string>();

  // The EHR's administrators register the key set; the site's configuration then names the key.
  const auto& o = server_->https_origin();
  ASSERT_TRUE(server_->control("POST", "ehr-backend", {{"jwks", jwks}, {"clientId", "backend-client"}, {"audience", o + "/ehrbackend/token"}}));
  ASSERT_TRUE(server_->control("POST", "flags", {{"ehrBackendServiceAuthConfig", {{"value", backend_config(true, kid)}}},
                                                 {"enableFhirRequestDebugger", {{"value", true}}}}));
  session_.reset();
  launch();
  if (HasFatalFailure()) return;
  open_projects_page();
  if (HasFatalFailure()) return;
  open_ehr_page("Site EHR");
  if (HasFatalFailure()) return;

  // The same keys were read back, and the first token came by itself with a valid assertion.
  auto again = field_value("Public JWKs", "v.includes('\"keys\"')");
  ASSERT_TRUE(again);
  EXPECT_EQ(json::parse(*again), jwks);
  ASSERT_TRUE(wait_for_text("Disconnect"));
  auto backend = server_->control("GET", "ehr-backend");
  ASSERT_TRUE(backend) << backend.error().message();
  ASSERT_EQ((*backend)["grants"].size(), 1u) << backend->dump();
  EXPECT_EQ((*backend)["grants"][0], json({{"ok", true}, {"kid", kid}, {"alg", "ES384"}}));
  const auto access = (*backend)["issued"][0].get<std::string>();

  // The tester reads the FHIR server with that token; the answer shows, and stays out of the log.
  auto base = field_value("FHIR base URL", "v !== ''");
  ASSERT_TRUE(base);
  EXPECT_EQ(*base, o + "/fhir/");
  ASSERT_TRUE(click("//button[normalize-space()='Send']"));
  auto summary = page_eventually(session_->driver(), "const s = document.querySelector('[data-testid=\"tester-summary\"]'); return s ? s.textContent : null;");
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_TRUE(summary->get<std::string>().starts_with("GET " + o + "/fhir/metadata → 200 OK (")) << summary->dump();
  auto response = field_value("Response", "v.includes('CapabilityStatement')");
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ((*server_->control("GET", "ehr-backend"))["fhir"][0], json({{"path", "/fhir/metadata"}, {"authorization", "Bearer " + access}}));
  const auto log = log_file_text();
  EXPECT_EQ(log.find(access), std::string::npos);
  EXPECT_EQ(log.find("CapabilityStatement"), std::string::npos);
  auto files = secret_files();
  ASSERT_TRUE(files.contains("smart-backend-service"));
  EXPECT_EQ(files["smart-backend-service"].find(kid), std::string::npos) << "the key map is stored sealed";

  // Disconnecting keeps the keys and offers to connect again.
  ASSERT_TRUE(click("//button[normalize-space()='Disconnect']"));
  ASSERT_TRUE(wait_for_text("Connect to Site EHR"));
}

TEST_F(EhrServicesInRealWindow, APairingCodeEnteredInNextGenPairsTheAppAndALostSessionAsksForANewPairing) {
  ASSERT_TRUE(server_->control("POST", "flags", {{"smartOnFhirPairingEnabled", {{"value", true}}}}));
  sign_in();
  if (HasFatalFailure()) return;
  open_ehr_page("NextGen");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click("//button[normalize-space()='Generate Code']"));
  ASSERT_TRUE(wait_for_text("This code will expire in 15 minutes"));
  auto pairing = server_->control("GET", "pairing");
  ASSERT_TRUE(pairing && (*pairing)["pairings"].size() == 1u) << (pairing ? pairing->dump() : pairing.error().message());
  const auto code = (*pairing)["pairings"][0]["pairingCode"].get<std::string>();
  auto shown = field_value("Pairing Code", "v !== ''");
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, code);

  // Finalising before NextGen took the code says so; once it has, the page sees it by itself.
  ASSERT_TRUE(click("//button[normalize-space()='Finalise Pairing']"));
  ASSERT_TRUE(wait_for_text("NextGen has not used this code yet."));
  ASSERT_TRUE(server_->control("POST", "pairing", {{"pair", "dr.kim"}}));
  ASSERT_TRUE(wait_for_text("Successfully paired. User: dr.kim on "));
  ASSERT_TRUE(wait_for_text("You can now run tasks that require a NextGen EHR connection."));
  EXPECT_TRUE(eventually([] { return log_file_text().find("Scheduling EHR token refresh for pairing pairing-1, expires at ") != std::string::npos; }))
      << log_file_text();

  // The service loses the session: the next read (the window regaining focus) asks for a new pairing.
  ASSERT_TRUE(server_->control("POST", "pairing", {{"unrecoverable", true}}));
  ASSERT_TRUE(session_->driver().execute("window.dispatchEvent(new Event('focus')); return true;"));
  ASSERT_TRUE(wait_for_text("This pairing has expired due to inactivity or a NextGen restart. Please re-pair Corvanta with NextGen."));

  ASSERT_TRUE(click("//button[normalize-space()='Unpair from NextGen']"));
  ASSERT_TRUE(wait_for_text("Unpaired from NextGen. Click Generate Code"));
  EXPECT_TRUE((*server_->control("GET", "pairing"))["pairings"].empty());
}

}  // namespace
}  // namespace corvanta::testing
