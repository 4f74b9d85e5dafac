#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/app_handle.hpp"
#include "base/log.hpp"
#include "base/process_env.hpp"
#include "orchestrator/config.hpp"
#include "orchestrator/env_file.hpp"
#include "orchestrator/proxy.hpp"
#include "support/forward_proxy.hpp"
#include "support/http_server.hpp"
#include "support/memory_keychain.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

namespace corvanta::orchestrator {
namespace {

using namespace std::chrono_literals;
using testing::ForwardProxy;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;
using testing::KeychainOp;

constexpr const char* service = "Corvanta";
const std::string loopback_list = std::string(loopback_exclusion_list);

// Keeps the variables the proxy touches as they were before the test.
class EnvGuard {
 public:
  EnvGuard() {
    for (const char* name : names) saved_.emplace_back(name, process_env::get(name));
    process_env::unset("NEXT_PUBLIC_PYTHON_ENVIRONMENT");
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) process_env::set(name, *value);
      else process_env::unset(name);
    }
  }

 private:
  static constexpr const char* names[] = {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "NEXT_PUBLIC_PYTHON_ENVIRONMENT"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::optional<std::string> env(const char* name) { return process_env::get(name); }

class ProxySettings : public ::testing::Test {
 protected:
  ProxySettings()
      : app(root.path(), clock),
        keychain(std::make_shared<testing::MemoryKeychain>()),
        scope(keychain),
        hub([this](const HttpRequest&) { return HttpResponse::text(hub_status, "ok"); }) {
    state = std::make_shared<ManagedProxyConfig>();
    app.manage(state);
    settings_file = *get_config_file_path(app);
    testing::write_text(settings_file, "CORVANTA_ENVIRONMENT=production\nPROXY_URL=\nZ_KEEP=me\n");
    check.hub_web_address = "http://hub.test:" + std::to_string(hub.port());
    check.timeouts = {2s, 5s};
  }

  EnvFile::Entries file_entries() const { return EnvFile::read(settings_file).value().entries(); }

  std::optional<std::string> keychain_password() const {
    auto item = keychain->item(service, proxy_password_account);
    if (!item) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(item->data.data()), item->data.size());
  }

  static ForwardProxy::Options hub_proxy() { return {.hosts = {{"hub.test", "127.0.0.1"}}}; }

  EnvGuard env_guard;
  testing::TempDir root;
  testing::VirtualClock clock;
  testing::RecordingAppHandle app;
  std::shared_ptr<testing::MemoryKeychain> keychain;
  testing::ScopedKeychain scope;
  int hub_status = 200;
  HttpServer hub;
  std::shared_ptr<ManagedProxyConfig> state;
  std::filesystem::path settings_file;
  ProxyCheckOptions check;
};

TEST_F(ProxySettings, StoresAProxyThatPassedTheTestWithTheSchemeAsTyped) {
  for (std::string scheme : {"http", "https"}) {
    SCOPED_TRACE(scheme);
    ForwardProxy proxy(hub_proxy());
    std::string typed = proxy.url(scheme);  // a plain proxy: only the http-addressed attempts work

    auto stored = set_proxy_config(app, *state, {typed, "", ""}, check);
    ASSERT_TRUE(stored) << stored.error().message();

    auto entries = file_entries();
    EXPECT_EQ(entries["PROXY_URL"], typed);
    EXPECT_EQ(entries["PROXY_USERNAME"], "");
    EXPECT_EQ(entries["NO_PROXY"], loopback_list);
    EXPECT_EQ(entries["Z_KEEP"], "me");
    EXPECT_EQ(keychain_password(), "");
    EXPECT_EQ(state->get(), (ProxyConfig{std::nullopt, std::nullopt, typed, loopback_list}));
    EXPECT_EQ(proxy.seen().size(), 1u);  // the hub request of the second attempt
  }
}

TEST_F(ProxySettings, StoresCredentialsInTheKeychainAndKeepsThePasswordOutOfTheFileAndTheLog) {
  ForwardProxy proxy({.credentials = std::make_pair(std::string("clinic"), std::string("s3cret-Pw!")),
                      .hosts = {{"hub.test", "127.0.0.1"}}});
  log::Capture capture;

  auto stored = set_proxy_config(app, *state, {proxy.url(), "clinic", "s3cret-Pw!"}, check);
  ASSERT_TRUE(stored) << stored.error().message();
  ASSERT_FALSE(proxy.seen().empty());
  EXPECT_EQ(proxy.seen().back().proxy_authorization, testing::basic_credentials("clinic", "s3cret-Pw!"));

  EXPECT_EQ(keychain_password(), "s3cret-Pw!");
  auto entries = file_entries();
  EXPECT_EQ(entries["PROXY_URL"], proxy.url());
  EXPECT_EQ(entries["PROXY_USERNAME"], "clinic");
  EXPECT_EQ(testing::read_text(settings_file).find("s3cret"), std::string::npos);
  EXPECT_EQ(state->get(), (ProxyConfig{"clinic", "s3cret-Pw!", proxy.url(), loopback_list}));
  for (const auto& record : capture.records()) EXPECT_EQ(record.line.find("s3cret"), std::string::npos) << record.line;
}

TEST_F(ProxySettings, RefusesBadInputBeforeAnyTrafficAndStoresNothing) {
  ForwardProxy proxy(hub_proxy());
  const std::string address = proxy.url();
  struct Case {
    SetProxyConfigArgs args;
    const char* error;
  };
  const Case cases[] = {
      {{"socks5://127.0.0.1:1080", "", ""}, "Proxy scheme must be set (e.g. http/https)."},
      {{"1.2.3.4:8080", "", ""}, "Could not parse provided proxy URL"},
      {{"not a url", "", ""}, "Could not parse provided proxy URL"},
      {{address, "clinic", ""}, "Both username and password are required if proxy requires authentication."},
      {{address, "", "s3cret"}, "Both username and password are required if proxy requires authentication."},
  };
  process_env::set("HTTP_PROXY", "http://before:1");
  const std::string file_before = testing::read_text(settings_file);
  log::Capture capture;
  for (const auto& c : cases) {
    auto refused = set_proxy_config(app, *state, c.args, check);
    ASSERT_FALSE(refused) << c.args.proxy_url;
    EXPECT_EQ(refused.error().message(), c.error) << c.args.proxy_url;
  }
  EXPECT_EQ(proxy.connections(), 0u);
  EXPECT_EQ(hub.request_count(), 0u);
  EXPECT_FALSE(capture.contains("Setting up listener"));
  EXPECT_EQ(testing::read_text(settings_file), file_before);
  EXPECT_EQ(keychain->writes(), 0u);
  EXPECT_EQ(state->get(), ProxyConfig{});
  EXPECT_EQ(env("HTTP_PROXY"), "http://before:1");
}

TEST_F(ProxySettings, AFailedTestRejectsWithItsTextAndStoresNothing) {
  hub_status = 204;
  ForwardProxy proxy(hub_proxy());
  const std::string file_before = testing::read_text(settings_file);

  auto refused = set_proxy_config(app, *state, {proxy.url(), "", ""}, check);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Invalid proxy configuration. Raw error for url (" + check.hub_web_address +
                                         "/api/health) is: 204 No Content");
  EXPECT_EQ(testing::read_text(settings_file), file_before);
  EXPECT_EQ(keychain->writes(), 0u);
  EXPECT_EQ(state->get(), ProxyConfig{});
}

TEST_F(ProxySettings, AnEmptyUrlClearsTheFileTheKeychainTheStateAndTheEnvironment) {
  ForwardProxy proxy({.credentials = std::make_pair(std::string("clinic"), std::string("pw")),
                      .hosts = {{"hub.test", "127.0.0.1"}}});
  ASSERT_TRUE(set_proxy_config(app, *state, {proxy.url(), "clinic", "pw"}, check));
  process_env::set("HTTP_PROXY", "http://clinic:pw@127.0.0.1:1/");
  process_env::set("HTTPS_PROXY", "http://clinic:pw@127.0.0.1:1/");
  process_env::set("NO_PROXY", "kept");
  std::size_t proxied = proxy.connections();
  log::Capture capture;

  // The credentials given with an empty URL are ignored; no test runs.
  auto cleared = set_proxy_config(app, *state, {"", "clinic", "pw"}, check);
  ASSERT_TRUE(cleared) << cleared.error().message();
  auto entries = file_entries();
  EXPECT_EQ(entries["PROXY_URL"], "");
  EXPECT_EQ(entries["PROXY_USERNAME"], "");
  EXPECT_EQ(entries["NO_PROXY"], "");
  EXPECT_EQ(entries["Z_KEEP"], "me");
  EXPECT_EQ(keychain_password(), "");
  EXPECT_EQ(state->get(), ProxyConfig{});
  EXPECT_EQ(env("HTTP_PROXY"), "");
  EXPECT_EQ(env("HTTPS_PROXY"), "");
  EXPECT_EQ(env("NO_PROXY"), "kept");
  EXPECT_EQ(proxy.connections(), proxied);
  EXPECT_FALSE(capture.contains("Setting up listener"));
  EXPECT_TRUE(capture.contains("New proxy config is empty, proxy functionality will be disabled."));

  // The next build of the settings map reads the cleared file as "no proxy", not as an error.
  SettingsMap settings{{"PROXY_URL", ""}, {"PROXY_USERNAME", ""}, {"NO_PROXY", ""}};
  auto loaded = load_proxy_config(app, settings);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, settings);
  EXPECT_TRUE(capture.contains("No proxy has been configured in the orchestrator config."));
  EXPECT_EQ(env("HTTP_PROXY"), "");
}

TEST_F(ProxySettings, KeychainAndFileFailuresRejectWithTheirTexts) {
  // A keychain that refuses the write: nothing changes.
  keychain->fail_always(KeychainOp::add, keys::kStatusIoFailure);
  keychain->fail_always(KeychainOp::update, keys::kStatusIoFailure);
  const std::string file_before = testing::read_text(settings_file);
  auto refused = set_proxy_config(app, *state, {"", "", ""}, check);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Failed to set password in keychain.");
  EXPECT_EQ(testing::read_text(settings_file), file_before);
  keychain->clear_faults();

  // No credential store at all.
  {
    testing::ScopedCredentialStore none(nullptr);
    auto no_store = set_proxy_config(app, *state, {"", "", ""}, check);
    ASSERT_FALSE(no_store);
    EXPECT_EQ(no_store.error().message(), "Failed to access keychain.");
    auto load = load_proxy_config(app, {{"PROXY_URL", "http://proxy:3128"}});
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().message(), "Could not access keychain");
  }

  // A settings file that cannot be read: the managed state has changed already.
  state->set(ProxyConfig{"u", "p", "http://old:1", std::nullopt});
  std::filesystem::remove(settings_file);
  auto no_file = set_proxy_config(app, *state, {"", "", ""}, check);
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().message(), "Failed to update configuration file.");
  EXPECT_EQ(state->get(), ProxyConfig{});
}

// An application whose configuration folder is not known.
class NoFoldersApp final : public AppHandle {
 public:
  explicit NoFoldersApp(Clock& clock) : AppHandle(AppPaths{}, clock, nullptr) {}
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
  void exit(int) override {}
  void restart() override {}
};

TEST_F(ProxySettings, AnUnknownSettingsFolderRejectsBeforeAnythingIsStored) {
  NoFoldersApp nowhere(clock);
  auto refused = set_proxy_config(nowhere, *state, {"", "", ""}, check);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Could not resolve configuration file path.");
  EXPECT_EQ(keychain->writes(), 0u);
}

TEST_F(ProxySettings, LoadsTheStoredProxyIntoTheMapTheStateAndTheEnvironment) {
  keychain->put(service, proxy_password_account, std::string_view("p@ss:w0rd"));
  log::Capture capture;
  SettingsMap settings{{"PROXY_URL", "http://proxy.example:3128"},
                       {"PROXY_USERNAME", "clinic"},
                       {"NO_PROXY", loopback_list},
                       {"OTHER", "x"}};

  auto loaded = load_proxy_config(app, settings);
  ASSERT_TRUE(loaded) << loaded.error().message();
  const std::string address = "http://clinic:p%40ss%3aw0rd@proxy.example:3128/";
  SettingsMap expected = settings;
  expected["HTTP_PROXY"] = address;
  expected["HTTPS_PROXY"] = address;
  EXPECT_EQ(*loaded, expected);
  EXPECT_EQ(env("HTTP_PROXY"), address);
  EXPECT_EQ(env("HTTPS_PROXY"), address);
  EXPECT_EQ(env("NO_PROXY"), loopback_list);
  EXPECT_EQ(state->get(), (ProxyConfig{"clinic", "p@ss:w0rd", "http://proxy.example:3128/", loopback_list}));
  EXPECT_TRUE(capture.contains("Setting credentials on proxy."));
  EXPECT_TRUE(capture.contains("Proxy configured."));
  for (const auto& record : capture.records()) EXPECT_EQ(record.line.find("w0rd"), std::string::npos) << record.line;

  // A proxy entry already in the map wins over the loaded one.
  settings["HTTPS_PROXY"] = "http://mine:1";
  auto overlaid = load_proxy_config(app, settings);
  ASSERT_TRUE(overlaid);
  EXPECT_EQ(overlaid->at("HTTPS_PROXY"), "http://mine:1");
  EXPECT_EQ(overlaid->at("HTTP_PROXY"), address);
}

TEST_F(ProxySettings, LoadsAUserNameWithoutAPasswordAsAnUnauthenticatedProxy) {
  state->set(ProxyConfig{"earlier", "kept", std::nullopt, "old-list"});
  log::Capture capture;
  auto loaded = load_proxy_config(app, {{"PROXY_URL", "https://proxy.example:8443"}, {"PROXY_USERNAME", "clinic"}});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->at("HTTP_PROXY"), "https://proxy.example:8443/");
  EXPECT_EQ(env("NO_PROXY"), "");
  // The user name and password in the state stay as they were; URL and list follow the map.
  EXPECT_EQ(state->get(), (ProxyConfig{"earlier", "kept", "https://proxy.example:8443/", std::nullopt}));
  auto records = capture.records();
  auto line = std::find_if(records.begin(), records.end(),
                           [](const log::Record& r) { return r.message == "No username or password set for proxy."; });
  ASSERT_NE(line, records.end());
  EXPECT_EQ(line->level, log::Level::debug);
}

TEST_F(ProxySettings, LoadingWithoutAProxyOrWithABadOneChangesNothing) {
  process_env::set("HTTP_PROXY", "http://untouched:1");
  state->set(ProxyConfig{"a", "b", "http://c:1/", std::nullopt});
  SettingsMap no_proxy{{"OTHER", "x"}};
  auto unchanged = load_proxy_config(app, no_proxy);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(*unchanged, no_proxy);

  auto bad = load_proxy_config(app, {{"PROXY_URL", "1.2.3.4:8080"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("Unable to parse proxy URL: ")) << bad.error().message();
  EXPECT_EQ(env("HTTP_PROXY"), "http://untouched:1");
  EXPECT_EQ(state->get(), (ProxyConfig{"a", "b", "http://c:1/", std::nullopt}));
}

TEST_F(ProxySettings, AnswersACopyOfTheStateAsJsonInItsOrder) {
  auto empty = get_proxy_config(*state);
  ASSERT_TRUE(empty);
  EXPECT_EQ(nlohmann::ordered_json(*empty).dump(),
            R"({"proxyUsername":null,"proxyPassword":null,"proxyUrl":null,"noProxy":null})");

  state->set(ProxyConfig{"clinic", "pw", "http://proxy:3128", loopback_list});
  auto full = get_proxy_config(*state);
  ASSERT_TRUE(full);
  EXPECT_EQ(nlohmann::ordered_json(*full).dump(),
            R"({"proxyUsername":"clinic","proxyPassword":"pw","proxyUrl":"http://proxy:3128","noProxy":")" +
                loopback_list + R"("})");
  EXPECT_EQ(nlohmann::json(*full)["proxyUrl"], "http://proxy:3128");
}

TEST(ProxyClient, TurnsSettingsIntoTheHttpClientsProxy) {
  EXPECT_FALSE(to_http_client_proxy(ProxyConfig{}));
  EXPECT_FALSE(to_http_client_proxy(ProxyConfig{"u", "p", std::nullopt, "localhost"}));

  auto full = to_http_client_proxy(ProxyConfig{"clinic", "pw", "http://proxy.example:3128/", loopback_list});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->url, "http://proxy.example:3128");
  EXPECT_EQ(full->username, "clinic");
  EXPECT_EQ(full->password, "pw");
  EXPECT_EQ(full->no_proxy, (std::vector<std::string>{"localhost", "127.0.0.0", "127.0.0.1", "127.0.1.1", "local.home"}));

  // Credentials only as a pair; an empty list excludes nothing.
  auto half = to_http_client_proxy(ProxyConfig{"clinic", std::nullopt, "http://proxy.example:3128", ""});
  ASSERT_TRUE(half);
  EXPECT_EQ(half->username, std::nullopt);
  EXPECT_TRUE(half->no_proxy.empty());

  log::Capture capture;
  EXPECT_FALSE(to_http_client_proxy(ProxyConfig{std::nullopt, std::nullopt, "socks5://u:hunter2@proxy:1080", {}}));
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::error);
  EXPECT_EQ(records[0].line.find("hunter2"), std::string::npos) << records[0].line;
}

TEST(ProxyClient, AClientBuiltFromTheSettingsAuthenticatesAtTheProxy) {
  HttpServer hub([](const HttpRequest&) { return HttpResponse::text(200, "through"); });
  ForwardProxy proxy({.credentials = std::make_pair(std::string("clinic"), std::string("pw")),
                      .hosts = {{"downloads.test", "127.0.0.1"}}});
  http::Request r;
  r.url = "http://downloads.test:" + std::to_string(hub.port()) + "/manifest";
  r.timeouts = {2s, 5s};
  r.proxy = to_http_client_proxy(ProxyConfig{"clinic", "pw", proxy.url(), loopback_list});
  auto answer = http::send(r);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->body, "through");
  ASSERT_EQ(proxy.seen().size(), 1u);
  EXPECT_EQ(proxy.seen()[0].proxy_authorization, testing::basic_credentials("clinic", "pw"));
}

}  // namespace
}  // namespace corvanta::orchestrator
