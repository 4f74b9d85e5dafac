/*
 * Calls the native commands by name with JSON arguments through the call router, so that argument
 * reading and rejection texts are tested together with each command's body. The fixture registers
 * the commands, copies the configuration files into the app's resources and hands the app the
 * managed states. Each case then sends one call at a time through `route` and compares the answer
 * or the error text. No supervisor state is handed over, and one case checks the rejection that
 * follows from that.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "keys/secret_storage.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator/proxy.hpp"
#include "shell/call_router.hpp"
#include "shell/native_commands.hpp"
#include "shell_fixture.hpp"
#include "support/memory_keychain.hpp"

namespace corvanta::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::ShellTest;

// The subsystems' commands as the page reaches them: through the router, with the shell's own
// argument reading in front of each body.
class WiredCommands : public ShellTest {
 protected:
  // The router keeps a pointer to the command table, so the table must outlive it; declaring
  // commands_ before router_ gives that order of destruction.
  WiredCommands() {
    add_native_commands(commands_);
    router_.commands = &commands_;
    router_.own_origin = "corvanta://localhost";
    fs::copy(fs::path(CORVANTA_SOURCE_DIR) / "configs", app_.paths().resources / "configs",
             fs::copy_options::recursive);
    app_.manage(std::make_shared<orchestrator::ManagedOrchestratorId>(orchestrator::OrchestratorProcessUUID::fresh()));
    app_.manage(proxy_);
  }

  // Counts the answers first and then waits for one more, so it also works for commands that
  // answer from another thread. It relies on no other call being under way, or the wrong answer
  // could be returned.
  Answer route(std::string command, json args = json::object()) {
    const auto before = answers_.count();
    router_.route(call(std::move(command), std::move(args)), app_);
    return *answers_.wait(before + 1);
  }

  std::shared_ptr<corvanta::testing::MemoryKeychain> keychain_ = std::make_shared<corvanta::testing::MemoryKeychain>();
  // Members are initialised in the order of declaration, so this must stay below the keychain it
  // is built from.
  corvanta::testing::ScopedKeychain scope_{keychain_};
  // The app manages this same object, which lets a case read the stored proxy directly after a
  // command changed it.
  std::shared_ptr<orchestrator::ManagedProxyConfig> proxy_ = std::make_shared<orchestrator::ManagedProxyConfig>();
  CommandTable commands_;
  CallRouter router_;
};

TEST_F(WiredCommands, ProxySettingsAnswerTheirFourFieldsInOrder) {
  auto answer = route("get_proxy_config");
  ASSERT_TRUE(answer) << answer.error().message();
  // Compared as text, so the order of the fields is checked along with their null values.
  EXPECT_EQ(answer->dump(), R"({"proxyUsername":null,"proxyPassword":null,"proxyUrl":null,"noProxy":null})");

  // A missing password is rejected while the arguments are read. With an empty one present, the
  // next call gets as far as the command's own check of the scheme.
  EXPECT_EQ(route("set_proxy_config", {{"proxyUrl", "socks5://proxy:1080"}, {"proxyUsername", ""}}).error().message(),
            "invalid args `proxyPassword` for command `set_proxy_config`: the value is missing");
  EXPECT_EQ(route("set_proxy_config", {{"proxyUrl", "socks5://proxy:1080"}, {"proxyUsername", ""}, {"proxyPassword", ""}})
                .error().message(),
            "Proxy scheme must be set (e.g. http/https).");
  // An empty address clears the proxy without a test (the settings file exists once a map was built).
  ASSERT_TRUE(route("load_orchestrator_config_file_and_proxy"));
  auto cleared = route("set_proxy_config", {{"proxyUrl", ""}, {"proxyUsername", "u"}, {"proxyPassword", "p"}});
  ASSERT_TRUE(cleared) << cleared.error().message();
  // The user name and password sent along with the empty address are dropped too: the result
  // equals a default configuration.
  EXPECT_EQ(proxy_->get(), orchestrator::ProxyConfig{});
}

TEST_F(WiredCommands, TheSettingsMapTakesAnOptionalObjectOfTexts) {
  // The value 1 is a number and not a text, so the whole argument is rejected. An explicit null
  // below is accepted like a missing argument.
  EXPECT_TRUE(route("load_orchestrator_config_file_and_proxy", {{"userProvidedConfig", {{"A", 1}}}})
                  .error().message()
                  .starts_with("invalid args `userProvidedConfig` for command `load_orchestrator_config_file_and_proxy`"));
  auto map = route("load_orchestrator_config_file_and_proxy", {{"userProvidedConfig", nullptr}});
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_EQ((*map)["CONFIG_VERSION"], "20");
  auto laid = route("load_orchestrator_config_file_and_proxy", {{"userProvidedConfig", {{"CORVANTA_X", "7"}}}});
  EXPECT_EQ((*laid)["CORVANTA_X"], "7");
}

TEST_F(WiredCommands, KeyCommandsRunOnTheBlockingPoolAndAnswerTheKeyText) {
  // No key yet is a successful answer of null, not an error. The locked keychain at the end gives
  // an error instead, so a page can tell the two apart.
  EXPECT_EQ(*route("get_encryption_key"), ordered_json(nullptr));
  ASSERT_TRUE(route("ensure_encryption_key"));
  auto key = route("get_encryption_key");
  ASSERT_TRUE(key && key->is_string());
  EXPECT_EQ(key->get<std::string>().size(), keys::kKeyTextLength);
  ASSERT_TRUE(route("reset_encryption_key"));
  EXPECT_NE(*route("get_encryption_key"), *key);

  keychain_->set_locked(true);
  EXPECT_TRUE(route("get_encryption_key").error().message().starts_with("unreadable: "));
}

TEST_F(WiredCommands, CommandsWithoutTheirStateOrRecordRejectWithAText) {
  // A command whose managed state was not handed over answers with an error text that names the
  // field.
  EXPECT_TRUE(route("get_orchestrator_supervisor_state").error().message().starts_with("state not managed for field `supervisor`"));
  auto metadata = route("read_orchestrator_process_metadata");
  ASSERT_FALSE(metadata);
  EXPECT_FALSE(metadata.error().message().empty());
}

}  // namespace
}  // namespace corvanta::shell
