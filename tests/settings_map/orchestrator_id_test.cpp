/*
 * Checks the orchestrator's identity, the switches that decide how it is run, and the environment
 * and UTF-8 helpers. Two groups of tests change the environment of the whole process, so they
 * clear the variables they use before relying on them and unset them again at the end. Log
 * captures see only what happens after they are created, which is why their place among the calls
 * matters.
 */
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "base/process_env.hpp"
#include "orchestrator/orchestrator_id.hpp"

namespace corvanta::orchestrator {
namespace {

TEST(OrchestratorId, FreshIdsAreVersion4UuidsAndUnmanagedModeUsesTheDevelopmentId) {
  auto a = OrchestratorProcessUUID::fresh();
  auto b = OrchestratorProcessUUID::fresh();
  // The pattern fixes the version digit 4 at the start of the third group and one of 8, 9, a or b
  // at the start of the fourth, as RFC 4122 lays down for random UUIDs.
  EXPECT_TRUE(std::regex_match(a.uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a.uuid;
  EXPECT_NE(a, b);

  ManagedOrchestratorId state(a);
  EXPECT_EQ(nlohmann::json(get_orchestrator_uuid(state).value()), nlohmann::json({{"uuid", a.uuid}}));
  // The capture starts after the first lookup, so the four messages below belong to the change of
  // id and the second lookup.
  log::Capture capture;
  set_default_orchestrator_uuid(state);
  EXPECT_EQ(nlohmann::json(get_orchestrator_uuid(state).value()).dump(), R"({"uuid":"DEVELOPMENT_ORCHESTRATOR"})");
  EXPECT_EQ(capture.messages("desktop::orchestrator::config"),
            (std::vector<std::string>{"Setting default orchestrator UUID", "Default orchestrator UUID set",
                                      "Getting orchestrator UUID from state", "Orchestrator UUID retrieved from state"}));
}

TEST(OrchestratorId, ManagedModeFollowsUseDownloadedBinary) {
  {
    // An unset variable means managed mode, with a warning, whereas a variable set to an empty
    // string means unmanaged.
    process_env::unset("USE_DOWNLOADED_BINARY");
    log::Capture capture;
    EXPECT_TRUE(is_downloaded_binary_enabled());
    EXPECT_TRUE(capture.contains("[WARN][desktop::orchestrator::config] USE_DOWNLOADED_BINARY envvar error: "));
    EXPECT_TRUE(capture.contains(" - setting to true"));
  }
  struct Case {
    const char* value;
    bool managed;
  } cases[] = {{"enabled", true}, {"ENABLED", true}, {"EnAbLeD", true}, {"true", false},
               {"1", false},      {"", false},       {" enabled", false}, {"enabled ", false}};
  // The whole value must be "enabled" in any case, and blanks are not trimmed.
  for (const auto& c : cases) {
    process_env::set("USE_DOWNLOADED_BINARY", c.value);
    EXPECT_EQ(is_downloaded_binary_enabled(), c.managed) << '"' << c.value << '"';
  }
  // A value that is not valid UTF-8 gives the same answer as an unset one.
  process_env::set("USE_DOWNLOADED_BINARY", "\xff");
  EXPECT_TRUE(is_downloaded_binary_enabled());
  process_env::unset("USE_DOWNLOADED_BINARY");
}

TEST(OrchestratorId, AutoRelaunchSwitch) {
  // This switch is on unless told otherwise. Only a recognised word for off, trimmed and in any
  // case, disables it, so "disabled" leaves it on.
  EXPECT_TRUE(auto_relaunch_enabled({}));
  struct Case {
    const char* value;
    bool relaunch;
  } cases[] = {{"", true},     {"   ", true},       {"0", false},   {"no", false},     {"OFF", false},
               {"off", false}, {" False \t", false}, {"disabled", true}, {"2", true}, {"yes", true}};
  for (const auto& c : cases)
    EXPECT_EQ(auto_relaunch_enabled({{"AUTO_RELAUNCH_ORCHESTRATOR", c.value}}), c.relaunch) << '"' << c.value << '"';
}

TEST(OsUtils, CaseInsensitiveLookupTriesUpperThenLower) {
  // All three spellings are cleared first, since the machine running the tests may have a proxy
  // set.
  process_env::unset("HTTP_PROXY");
  process_env::unset("http_proxy");
  process_env::unset("Http_Proxy");
  EXPECT_FALSE(os::get_envvar_case_insensitive("Http_Proxy"));
  process_env::set("Http_Proxy", "mixed");
  EXPECT_FALSE(os::get_envvar_case_insensitive("Http_Proxy"));  // the caller's own case is not tried
  process_env::set("http_proxy", "http://lower:3128");
  EXPECT_EQ(os::get_envvar_case_insensitive("HTTP_PROXY"), "http://lower:3128");
  process_env::set("HTTP_PROXY", "http://upper:3128");
  EXPECT_EQ(os::get_envvar_case_insensitive("http_proxy"), "http://upper:3128");
  // 0xC3 announces a two-byte character, but 0x28 is not a continuation byte.
  process_env::set("HTTP_PROXY", "\xc3\x28");  // not UTF-8: the lower-case one answers
  EXPECT_EQ(os::get_envvar_case_insensitive("HTTP_PROXY"), "http://lower:3128");
  for (auto n : {"HTTP_PROXY", "http_proxy", "Http_Proxy"}) process_env::unset(n);
}

TEST(OsUtils, Utf8Validation) {
  for (auto ok : {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) EXPECT_TRUE(os::is_valid_utf8(ok)) << ok;
  // In order: a byte that never occurs, a cut-off character, an overlong "/", the surrogate
  // U+D800, U+110000 just past the limit, and a stray continuation byte.
  for (auto bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"})
    EXPECT_FALSE(os::is_valid_utf8(bad));
}

}  // namespace
}  // namespace corvanta::orchestrator
