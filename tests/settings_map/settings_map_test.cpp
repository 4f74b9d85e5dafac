#include <gtest/gtest.h>

#include <set>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/process_env.hpp"
#include "orchestrator/config.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator/proxy.hpp"
#include "orchestrator/settings_map.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::orchestrator {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::set<std::string> names_of(const SettingsMap& m) {
  std::set<std::string> out;
  for (const auto& [k, v] : m) out.insert(k);
  return out;
}

// A client with its folders below a temporary root, the repository's default settings files
// as resources, and the two managed states the builder needs.
class SettingsMapTest : public ::testing::Test {
 protected:
  SettingsMapTest() : app(root.path(), system_clock()) {
    fs::copy(fs::path(CORVANTA_SOURCE_DIR) / "configs", app.paths().resources / "configs", fs::copy_options::recursive);
    app.manage(std::make_shared<ManagedOrchestratorId>(OrchestratorProcessUUID{"7d6f4b1e-3c2a-4e8f-9b0d-1a2b3c4d5e6f"}));
    app.manage(std::make_shared<ManagedProxyConfig>());
    for (auto n : {"NEXT_PUBLIC_PYTHON_ENVIRONMENT", "HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy",
                   "NO_PROXY", "CORVANTA_TASK_BATCH_SIZE", "CORVANTA_ENVIRONMENT"})
      process_env::unset(n);
  }

  SettingsMap file() const {
    auto entries = EnvFile::read(*get_config_file_path(app)).value().entries();
    return SettingsMap(entries.begin(), entries.end());
  }
  // A first build brings the file to the current version, so later builds migrate nothing.
  void migrate_file() { ASSERT_TRUE(load_orchestrator_config_file_and_proxy_by_ref(app, std::nullopt)); }

  TempDir root;
  testing::RecordingAppHandle app;
};

TEST_F(SettingsMapTest, FirstStartInProduction) {
  log::Capture capture;
  auto map = load_orchestrator_config_file_and_proxy_by_ref(app, std::nullopt).value();

  const std::set<std::string> per_launch{"ORCHESTRATOR_UUID", "CORVANTA_DESKTOP_APP_VERSION",
                                         "ORCHESTRATOR_RESOURCES_DIR", "CORVANTA_TASK_RESULTS_DIR",
                                         "CORVANTA_PROJECT_DB_DIR"};
  // The default file's settings, migrated, with the builder's own three.
  auto expected = names_of(migrate_config({{"IS_FRESH_INSTALL", "true"}, {"PYTHONUNBUFFERED", "1"},
                                           {"CORVANTA_ENVIRONMENT", "production"}},
                                          0));
  expected.insert(per_launch.begin(), per_launch.end());
  EXPECT_EQ(names_of(map), expected);
  EXPECT_EQ(map.at("PYTHONUNBUFFERED"), "1");
  EXPECT_EQ(map.at("CORVANTA_ENVIRONMENT"), "production");
  EXPECT_EQ(map.at("CONFIG_VERSION"), "20");
  EXPECT_EQ(map.at("ORCHESTRATOR_UUID"), "7d6f4b1e-3c2a-4e8f-9b0d-1a2b3c4d5e6f");
  EXPECT_EQ(map.at("ORCHESTRATOR_RESOURCES_DIR"), app.paths().resources.string());
  EXPECT_EQ(map.at("CORVANTA_TASK_RESULTS_DIR"), (app.paths().local_data / "task-results").string());
  EXPECT_TRUE(fs::is_directory(app.paths().local_data / "task-results"));
  EXPECT_EQ(map.at("CORVANTA_PROJECT_DB_DIR"), (app.paths().local_data / "pod-db").string());
  EXPECT_FALSE(fs::exists(app.paths().local_data / "pod-db"));

  auto stored = file();
  EXPECT_EQ(stored.at("PYTHONUNBUFFERED"), "1");
  EXPECT_EQ(stored.at("CORVANTA_ENVIRONMENT"), "production");
  EXPECT_EQ(stored.at("CONFIG_VERSION"), "20");
  for (const auto& n : per_launch) EXPECT_FALSE(stored.contains(n)) << n;

  auto lines = capture.messages("desktop::orchestrator::config");
  auto at = [&](const std::string& m) { return std::find(lines.begin(), lines.end(), m) - lines.begin(); };
  EXPECT_LT(at("Acquiring orchestrator process UUID mutex"), at("Orchestrator process UUID mutex acquired"));
  EXPECT_LT(at("Orchestrator process UUID mutex acquired"), static_cast<long>(lines.size()));
}

TEST_F(SettingsMapTest, SettingsLaidOverReplaceTheFilesValues) {
  (void)load_orchestrator_config_file_and_proxy_by_ref(app, std::nullopt).value();
  auto map = load_orchestrator_config_file_and_proxy(app, SettingsMap{{"CORVANTA_TASK_BATCH_SIZE", "7"},
                                                                      {"PYTHONUNBUFFERED", "0"}})
                 .value();
  EXPECT_EQ(map.at("CORVANTA_TASK_BATCH_SIZE"), "7");
  EXPECT_EQ(map.at("PYTHONUNBUFFERED"), "0");
  EXPECT_EQ(file().at("CORVANTA_TASK_BATCH_SIZE"), "7");
  EXPECT_EQ(file().at("PYTHONUNBUFFERED"), "0");
}

TEST_F(SettingsMapTest, TheFilesEnvironmentWinsOverTheProcessVariable) {
  process_env::set("NEXT_PUBLIC_PYTHON_ENVIRONMENT", "staging");
  auto map = load_orchestrator_config_file_and_proxy(app, SettingsMap{{"CORVANTA_ENVIRONMENT", "production"}}).value();
  EXPECT_EQ(map.at("CORVANTA_ENVIRONMENT"), "production");
}

TEST_F(SettingsMapTest, EnvironmentOverridesOnlyOutsideProductionAndOnlyForThisLaunch) {
  migrate_file();
  SettingsMap given{{"CORVANTA_TASK_BATCH_SIZE", "5"}};
  process_env::set("CORVANTA_TASK_BATCH_SIZE", "50");
  process_env::set("CORVANTA_NOT_A_SETTING", "x");

  auto production = load_orchestrator_config_file_and_proxy(app, given).value();
  EXPECT_EQ(production.at("CORVANTA_TASK_BATCH_SIZE"), "5");

  log::Capture capture;
  process_env::set("CORVANTA_ENVIRONMENT", "production");  // never overrides the environment
  auto dev = load_orchestrator_config_file_and_proxy(app, SettingsMap{{"CORVANTA_TASK_BATCH_SIZE", "5"},
                                                                      {"CORVANTA_ENVIRONMENT", "dev"}})
                 .value();
  EXPECT_EQ(dev.at("CORVANTA_TASK_BATCH_SIZE"), "50");
  EXPECT_EQ(dev.at("CORVANTA_ENVIRONMENT"), "dev");
  EXPECT_FALSE(dev.contains("CORVANTA_NOT_A_SETTING"));
  EXPECT_TRUE(capture.contains("[env override] Overriding orchestrator config 'CORVANTA_TASK_BATCH_SIZE' from the environment"));
  EXPECT_EQ(file().at("CORVANTA_TASK_BATCH_SIZE"), "5");
  process_env::unset("CORVANTA_NOT_A_SETTING");
}

TEST_F(SettingsMapTest, TheClientsOwnProxyVariableWins) {
  process_env::set("http_proxy", "http://site-proxy:3128");
  auto map = load_orchestrator_config_file_and_proxy_by_ref(app, std::nullopt).value();
  EXPECT_EQ(map.at("HTTP_PROXY"), "http://site-proxy:3128");
  EXPECT_FALSE(map.contains("HTTPS_PROXY"));
  EXPECT_FALSE(file().contains("HTTP_PROXY"));
}

TEST_F(SettingsMapTest, ProxyEntriesFromTheInterfaceNeverReachTheFile) {
  migrate_file();
  log::Capture capture;
  auto map = load_orchestrator_config_file_and_proxy(
                 app, SettingsMap{{"HTTP_PROXY", "http://user:secret@proxy:3128"},
                                  {"HTTPS_PROXY", "http://user:secret@proxy:3128"}})
                 .value();
  EXPECT_EQ(map.at("HTTP_PROXY"), "http://user:secret@proxy:3128");
  auto text = read_text(*get_config_file_path(app));
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_FALSE(capture.contains("secret"));
}

// Proxy addresses may carry the proxy's credentials: whichever road writes the settings file
// (the interface's update, the build's write-back, a file an older version wrote), they never
// stay in it, in any letter case; every other setting is kept.
TEST_F(SettingsMapTest, NoWriterOfTheSettingsFileKeepsAProxyAddress) {
  migrate_file();
  const std::string address = "http://user:secret@proxy.site:3128";
  const auto expect_clean = [&](const std::string& name, const char* road) {
    auto text = read_text(*get_config_file_path(app));
    EXPECT_EQ(text.find("secret"), std::string::npos) << road << " " << name << ":\n" << text;
    EXPECT_FALSE(file().contains(name)) << road;
  };
  for (std::string name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy", "Https_Proxy"}) {
    ASSERT_TRUE(persist_orchestrator_settings(app, {{name, address}, {"KEPT_SETTING", name}}));
    expect_clean(name, "persist");
    EXPECT_EQ(file().at("KEPT_SETTING"), name);

    auto whole = file();
    whole[name] = address;
    ASSERT_TRUE(write_back_settings_map(app, whole));
    expect_clean(name, "write-back");

    auto map = load_orchestrator_config_file_and_proxy(app, SettingsMap{{name, address}});
    ASSERT_TRUE(map);
    expect_clean(name, "build");

    // Left in the file by an older version: the next write drops it.
    auto text = read_text(*get_config_file_path(app));
    write_text(*get_config_file_path(app), text + "\n" + name + "=" + address + "\n");
    ASSERT_TRUE(persist_orchestrator_settings(app, {{"KEPT_SETTING", "again"}}));
    expect_clean(name, "older file");
  }
  EXPECT_TRUE(is_kept_out_of_settings_file("https_proxy"));
  EXPECT_FALSE(is_kept_out_of_settings_file("PROXY_URL"));
  EXPECT_FALSE(is_kept_out_of_settings_file("NO_PROXY"));
}

TEST_F(SettingsMapTest, ATaskResultsFolderThatCannotBeMadeEndsTheApplication) {
  write_text(app.paths().local_data / "task-results", "a file in the way");
  log::Capture capture;
  auto map = load_orchestrator_config_file_and_proxy_by_ref(app, std::nullopt);
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().message(), critical_task_results_error);
  EXPECT_EQ(app.exit_code(), 1);
  EXPECT_TRUE(capture.contains("[ERROR][desktop::orchestrator::config] Critical: Cannot create task results directory"));
}

}  // namespace
}  // namespace corvanta::orchestrator

#include "keys/keyring_store.hpp"
#include "support/memory_keychain.hpp"

namespace corvanta::orchestrator {
namespace {

TEST_F(SettingsMapTest, AConfiguredProxyReachesTheMapWithItsCredentialsButNeverTheFile) {
  auto keychain = std::make_shared<testing::MemoryKeychain>();
  testing::ScopedKeychain scope(keychain);
  keychain->put("Corvanta", "PROXY::PASSWORD", std::string_view("s3cret"));
  ASSERT_TRUE(persist_orchestrator_settings(
      app, {{"PROXY_URL", "http://proxy.site:3128"}, {"PROXY_USERNAME", "ana"}, {"NO_PROXY", "localhost"}}));

  log::Capture capture;
  auto map = load_orchestrator_config_file_and_proxy_by_ref(app, std::nullopt).value();
  EXPECT_EQ(map.at("HTTP_PROXY"), "http://ana:s3cret@proxy.site:3128/");
  EXPECT_EQ(map.at("HTTPS_PROXY"), "http://ana:s3cret@proxy.site:3128/");
  EXPECT_EQ(process_env::get("NO_PROXY"), "localhost");
  // The variables just set are found again and win, with the product's warnings.
  EXPECT_TRUE(capture.contains(
      "Both running environment and orchestrator configuration contain HTTP_PROXY.Defaulting to environment variable."));
  EXPECT_TRUE(capture.contains(
      "Both running environment and orchestrator configuration contain HTTPS_PROXY.Defaulting to environment variable."));

  auto text = read_text(*get_config_file_path(app));
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("HTTP_PROXY"), std::string::npos) << text;
  EXPECT_FALSE(capture.contains("s3cret"));
}

}  // namespace
}  // namespace corvanta::orchestrator
