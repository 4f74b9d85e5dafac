/*
 * Checks how update settings are replaced from environment variables and which download server
 * addresses are accepted. The environment is a map behind a lookup function, so the process's own
 * variables play no part. Settings start from the build's values and are changed in place, first
 * with replacement refused and then with it allowed.
 */
#include "orchestrator_update/update_settings.hpp"

#include <map>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/minisign_signer.hpp"

namespace corvanta::orchestrator_update {
namespace {

// The map moves into the returned function, which therefore owns its values. The transparent
// std::less<> lets find take the string_view without building a string.
EnvironmentLookup lookup(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(UpdateSettings, TheEnvironmentReplacesValuesOnlyWhereAllowedAndSaysSo) {
  auto key = testing::MinisignKey::generate();
  auto env = lookup({{"CORVANTA_DOWNLOAD_SERVER", "https://127.0.0.1:8443"},
                     {"CORVANTA_UPDATER_PUBKEY", testing::base64(key.public_key_file())},
                     {"CORVANTA_TARGET_OS", "macos"},
                     {"CORVANTA_ORCHESTRATOR_UPDATE_FIRST_CHECK_SECS", "5"},
                     {"CORVANTA_ORCHESTRATOR_UPDATE_PERIOD_SECS", "soon"}});
  log::Capture logs;
  auto settings = UpdateSettings::of_build();
  const auto built = settings;
  // With false the lookup is ignored: the host stays as built and nothing is logged.
  replace_from_environment(settings, false, env);
  EXPECT_EQ(settings.server.host, built.server.host);
  EXPECT_TRUE(logs.records().empty()) << "a release build reads nothing";

  replace_from_environment(settings, true, env);
  EXPECT_EQ(settings.server.url("linux/orchestrator/releases.json"), "https://127.0.0.1:8443/linux/orchestrator/releases.json");
  EXPECT_EQ(settings.trusted_keys, std::vector<std::string>{key.public_key()});
  EXPECT_EQ(settings.os, TargetOs::MacOs);
  EXPECT_EQ(settings.first_check, std::chrono::seconds(5));
  EXPECT_EQ(settings.check_period, std::chrono::seconds(3600)) << "a refused value keeps the default";
  // One warning for each of the five variables: four replaced values and the refused "soon".
  EXPECT_EQ(logs.records().size(), 5u);
  for (const auto& r : logs.records()) EXPECT_EQ(r.level, log::Level::warn) << r.message;
}

TEST(UpdateSettings, ADownloadServerIsSchemeHostAndPortOnly) {
  // The trailing slash is dropped and url() puts exactly one between server and path, whether or
  // not the path brings its own.
  EXPECT_EQ(parse_download_server("https://downloads.example:444/")->url("x"), "https://downloads.example:444/x");
  EXPECT_EQ(parse_download_server("http://localhost")->url("/x"), "http://localhost/x");
  // In turn: a foreign scheme, a path, credentials, a port above 65535, and no scheme at all.
  for (const char* bad : {"ftp://host", "https://host/path", "https://u:p@host", "https://host:99999", "host"})
    EXPECT_FALSE(parse_download_server(bad)) << bad;
}

}  // namespace
}  // namespace corvanta::orchestrator_update
