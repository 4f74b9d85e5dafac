#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "shell/app_context.hpp"
#include "shell/grants/grant_table.hpp"

namespace corvanta::shell {
namespace {

TEST(AppContext, CarriesTheCompiledInConfiguration) {
  auto built = build_app_context(AssetTable());
  ASSERT_TRUE(built) << built.error().message();
  const auto& c = *built;

  EXPECT_EQ(c.config.product_name, "Corvanta");
  EXPECT_EQ(c.config.identifier, build::app_identifier);
  EXPECT_EQ(c.package.name, "Corvanta");
  EXPECT_EQ(c.package.version, build::app_version);
  EXPECT_EQ(c.package.package, "desktop");

  ASSERT_EQ(c.config.windows.size(), 1u);
  const auto* main = c.config.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Corvanta");
  EXPECT_TRUE(main->maximized);
  EXPECT_EQ(main->width, 800);
  EXPECT_EQ(main->height, 600);
  EXPECT_FALSE(main->throttle_when_hidden);
  EXPECT_TRUE(main->visible_at_start);

  EXPECT_FALSE(c.config.tray.id) << "the shell names the tray icon itself";
  EXPECT_TRUE(c.config.tray.template_image);
  EXPECT_EQ(c.config.own_origin(false), "corvanta://localhost");
  EXPECT_EQ(c.config.start_url(*main, false), "corvanta://localhost/");
  EXPECT_EQ(c.config.own_origin(true), "http://localhost:1420");
  EXPECT_EQ(c.config.start_url(*main, true), "http://localhost:1420/");

  ASSERT_TRUE(c.grants);
  EXPECT_TRUE(c.grants->allowed.contains("plugin:fs|read_file"));

  EXPECT_EQ(c.window_icon.width, 32);
  EXPECT_EQ(c.window_icon.rgba.size(), 4096u);
  EXPECT_EQ(c.tray_icon.width, 400);
  EXPECT_EQ(c.tray_icon.rgba.size(), 640000u);
  // The tray image is black; its shape lives in the alpha channel.
  bool opaque_seen = false;
  for (std::size_t i = 0; i < c.tray_icon.rgba.size(); i += 4) {
    if (c.tray_icon.rgba[i + 3] == 0) continue;
    opaque_seen = true;
    ASSERT_EQ(c.tray_icon.rgba[i] | c.tray_icon.rgba[i + 1] | c.tray_icon.rgba[i + 2], 0) << "pixel " << i / 4;
  }
  EXPECT_TRUE(opaque_seen);
}

// Own pages can reach the master key: the policy keeps any script but the embedded ones out,
// and lets the pages talk only to themselves, the platform and the orchestrator.
TEST(AppContext, ThePagesPolicyIsStrict) {
  auto c = *build_app_context(AssetTable());
  ASSERT_TRUE(c.config.pages.content_security_policy);
  std::map<std::string, std::string> directives;
  std::istringstream in(*c.config.pages.content_security_policy);
  for (std::string part; std::getline(in, part, ';');) {
    part.erase(0, part.find_first_not_of(' '));
    auto space = part.find(' ');
    directives[part.substr(0, space)] = space == std::string::npos ? "" : part.substr(space + 1);
  }
  EXPECT_EQ(directives["default-src"], "'self'");
  EXPECT_EQ(directives["script-src"], "'self' 'wasm-unsafe-eval'")
      << "the embedded scripts, and compiling WebAssembly (the weights' compressor): never eval";
  EXPECT_EQ(directives["style-src"], "'self' 'unsafe-inline'") << "emotion injects style elements";
  EXPECT_EQ(directives["img-src"], "'self' data: blob:");
  EXPECT_EQ(directives["object-src"], "'none'");
  EXPECT_EQ(directives["frame-ancestors"], "'none'");
  EXPECT_EQ(directives["base-uri"], "'self'");
  const std::string connect = directives["connect-src"];
  for (const std::string& source : {std::string("'self'"), std::string(build::hub_web_address),
                                   "https://" + std::string(build::patient_api_jwt_issuer), c.config.services.access_manager,
                                   std::string("http://localhost:29207"), std::string("ws://localhost:29207"),
                                   std::string("http://127.0.0.1:29207"), std::string("ws://127.0.0.1:29207")})
    EXPECT_NE((" " + connect + " ").find(" " + source + " "), std::string::npos) << source << " in " << connect;
  EXPECT_EQ(connect.find("@"), std::string::npos) << "every build setting was filled in: " << connect;
  EXPECT_EQ(connect.find("'unsafe"), std::string::npos);
}

TEST(AppContext, PluginSettingsHoldTheDeepLinkSchemeAndTheUpdater) {
  auto c = *build_app_context(AssetTable());
  auto deep_link = nlohmann::json::parse(c.config.plugins.at("deep-link"));
  EXPECT_EQ(deep_link, nlohmann::json::parse(R"({"desktop":{"schemes":["corvanta-app"]}})"));
  EXPECT_EQ(nlohmann::json::parse(c.config.plugins.at("fs")), nlohmann::json::parse(R"({"requireLiteralLeadingDot":false})"));
  auto updater = nlohmann::json::parse(c.config.plugins.at("updater"));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  EXPECT_EQ(updater["endpoints"][0], std::string(build::updater_endpoint));
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().starts_with("https://"));
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with("/releases.json"));
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
}

TEST(ParseConfiguration, RefusesBrokenDocuments) {
  const std::string good = std::string(configuration_document());
  ASSERT_TRUE(parse_configuration(good));

  auto with = [&](std::string from, std::string to) {
    auto doc = good;
    auto at = doc.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return doc.replace(at, from.size(), to);
  };
  struct Case {
    std::string document;
    std::string error;
  } cases[] = {
      {"{", "malformed"},
      {with("\"version\": \"" + std::string(build::app_version) + "\"", "\"version\": \"15.44\""), "no semantic version"},
      {with("\"devServer\": \"http://localhost:1420/\"", "\"devServer\": \"localhost 1420\""), "is no URL"},
      {with("\"width\": 800", "\"width\": \"wide\""), "malformed"},
      {with("\"windows\": [", "\"windows\": [{\"label\": \"main\", \"title\": \"x\"},"), "two windows are labelled \"main\""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_configuration(c.document);
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_NE(parsed.error().message().find(c.error), std::string::npos) << parsed.error().message();
  }
}

}  // namespace
}  // namespace corvanta::shell
