// The local pod in the real window: the program against the fixture hub and the orchestrator
// stand-in's pod module, the fake orchestrator started by the program's supervisor. An older pod
// file is migrated on its way to the pod and loses its secret to the credentials secret; the move
// of a device to hub-kept configurations (a 422 skips a dataset, a 429 waits for the next
// launch); changes applied hot or by a restart; a moved device whose key's keyring item is gone.
#include <gtest/gtest.h>

#include "local_pod_window.hpp"
#include "platform/secret_service_keychain.hpp"

namespace corvanta::testing {
namespace {

const json kOmopValues = {{"sql-omop-dialect", "postgresql"}, {"sql-omop-db-host", "db"},       {"sql-omop-db-port", "5432"},
                          {"sql-omop-db-username", "reader"}, {"sql-omop-db-password", "pw"}, {"sql-omop-db", "clinic"},
                          {"sql-omop-version", "v5.4"}};

std::vector<std::string> names_of(const json& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["name"].get<std::string>());
  return out;
}

// A file of an older version: no format version, the connection string in the file.
class OlderPodFile : public LocalPodWindow {
 protected:
  json pod_file_at_start() override {
    return json::parse(R"({
      "podName": "desktop-e2e-host",
      "hostname": "e2e-host",
      "podConfig": {
        "name": "desktop-e2e-host",
        "username": "e2e-user",
        "datasources": [{
          "name": "desktop-e2e-host-clinic",
          "datasource": "OMOPSource",
          "datasource_details_config": {"display_name": "Clinic", "description": ""},
          "data_config": {"datasource_args": {"connection_string": "postgres://reader:pw@db/clinic", "omop_version": "v5.4"}}
        }]
      },
      "podUserInputs": {"desktop-e2e-host-clinic": {"name": "Clinic", "enabled": true}}
    })");
  }
};

TEST_F(OlderPodFile, TheMigratedConfigurationReachesThePodAndTheNextChangeMovesTheSecretOutOfTheFile) {
  pod_control("startup", {{"startingReads", 1}});
  sign_in();
  if (HasFatalFailure()) return;
  connect_orchestrator(1);
  if (HasFatalFailure()) return;

  auto starts = wait_for_bodies("/compute/start", 1);
  ASSERT_EQ(starts.size(), 1u) << log_file_text();
  const auto& config = starts[0]["config"];
  EXPECT_EQ(config["version"], "2.4.1");
  EXPECT_TRUE(config["pod_db"].value("path", "").ends_with("/pod-db/")) << config.dump();
  EXPECT_EQ(config["datasources"][0]["data_config"]["datasource_args"]["connection_string"], "postgres://reader:pw@db/clinic");
  EXPECT_FALSE(starts[0].value("access_token", "").empty());

  // The next change saves the file: null in place of the string, the string sealed in the secret.
  open_pod_page();
  if (HasFatalFailure()) return;
  auto off = switch_dataset("off", "desktop-e2e-host-clinic");
  ASSERT_TRUE(off) << off.error().message();
  EXPECT_EQ(*off, "true");
  const auto file = read_pod_file();
  EXPECT_EQ(file["podConfig"]["version"], "2.4.1");
  EXPECT_TRUE(file["podConfig"]["datasources"][0]["data_config"]["datasource_args"]["connection_string"].is_null()) << file.dump();
  EXPECT_EQ(file.dump().find("reader:pw"), std::string::npos) << file.dump();
  const auto sealed = read_all(credentials_secret());
  EXPECT_NE(sealed.find("\"encrypted\""), std::string::npos) << sealed;
  EXPECT_EQ(sealed.find("reader:pw"), std::string::npos);
  // The one dataset off: the pod that served it stops.
  EXPECT_EQ(bodies("/pod/stop").size(), 1u);
  EXPECT_EQ(pods()["state"], "NOT_RUNNING");

  // Switched on again, the pod gets the string back from the secret.
  auto on = switch_dataset("on", "desktop-e2e-host-clinic");
  ASSERT_TRUE(on) << on.error().message();
  EXPECT_EQ(*on, "true");
  starts = bodies("/compute/start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1]["config"]["datasources"][0]["data_config"]["datasource_args"]["connection_string"], "postgres://reader:pw@db/clinic");
}

class LocalPod : public LocalPodWindow {};

TEST_F(LocalPod, WithTheFlagOnTheMoveSkipsA422DatasetAndA429WaitsForTheNextLaunch) {
  ASSERT_TRUE(server_->control("POST", "flags", {{"enableHubHostedDatasetConfigs", {{"value", true}}}}));
  sign_in();
  if (HasFatalFailure()) return;
  connect_orchestrator(1);
  if (HasFatalFailure()) return;
  pod_control("startup", {{"startingReads", 1}});
  pod_control("state", {{"state", "READY"}});
  open_pod_page();
  if (HasFatalFailure()) return;

  // Added while the pod runs and the device has not moved: hot updates of the pod.
  std::vector<std::string> names;
  for (const auto& [name, path, type, values] : std::vector<std::tuple<std::string, std::string, std::string, json>>{
           {"Scans", "/data/scans.csv", "csv", nullptr}, {"Table", "", "sql-omop", kOmopValues}, {"Notes", "/data/notes.csv", "csv", nullptr}}) {
    auto added = add_dataset(name, path, type, values);
    ASSERT_TRUE(added) << added.error().message();
    ASSERT_EQ((*added)["success"], true) << added->dump();
    names.push_back((*added)["generatedDataset"]["name"].get<std::string>());
  }
  const auto &scans = names[0], &table = names[1], &notes = names[2];
  EXPECT_TRUE(bodies("/compute/start").empty());
  ASSERT_TRUE(server_->control("POST", "pods/upsert-status", {{"name", table}, {"status", 429}, {"times", 1}}));
  ASSERT_TRUE(server_->control("POST", "pods/upsert-status", {{"name", notes}, {"status", 422}}));

  // The next launch: the 429 stops the move, so this start is a legacy one with the datasets.
  pod_control("state", {{"state", "NOT_RUNNING"}});
  connect_orchestrator(2);
  if (HasFatalFailure()) return;
  auto starts = wait_for_bodies("/compute/start", 1);
  ASSERT_EQ(starts.size(), 1u) << log_file_text();
  EXPECT_EQ(names_of(starts[0]["config"]["datasources"]), names);
  EXPECT_FALSE(starts[0].contains("device_local_args")) << starts[0].dump();
  EXPECT_FALSE(read_pod_file().contains("hubHostedDatasetConfigs"));

  // The launch after it moves the device: the 422 dataset is skipped, the others linked.
  pod_control("state", {{"state", "NOT_RUNNING"}});
  connect_orchestrator(3);
  if (HasFatalFailure()) return;
  starts = wait_for_bodies("/compute/start", 2);
  ASSERT_EQ(starts.size(), 2u) << log_file_text();
  const auto seen = hub();
  const auto hostname = read_pod_file().value("hostname", "");
  ASSERT_EQ(seen["clusters"].size(), 1u) << seen.dump();
  EXPECT_EQ(seen["clusters"][0]["name"], hostname);
  const auto cluster = seen["clusters"][0]["id"].get<std::string>();
  std::vector<std::string> links;
  for (const auto& identifier : seen["links"][cluster]) links.push_back(identifier.get<std::string>().substr(identifier.get<std::string>().rfind('/') + 1));
  EXPECT_EQ(links, (std::vector<std::string>{scans, table}));
  std::vector<std::string> upserted;
  for (const auto& upsert : seen["upserts"]) {
    const auto name = upsert["name"].get<std::string>();
    if (std::find(upserted.begin(), upserted.end(), name) == upserted.end()) upserted.push_back(name);
    const auto& args = upsert["configuration"]["data_config"]["datasource_args"];
    for (const char* local : {"path", "output_path", "connection_string", "token"})
      EXPECT_TRUE(!args.contains(local) || args[local].is_null()) << local << " reached the hub: " << upsert.dump();
  }
  EXPECT_EQ(upserted, names);
  const auto& moved = starts[1];
  EXPECT_FALSE(moved["config"].contains("datasources")) << moved.dump();
  EXPECT_EQ(moved["config"]["cluster_id"], cluster);
  EXPECT_EQ(moved["device_local_args"], (json{{scans, {{"path", "/data/scans.csv"}}},
                                              {table, {{"connection_string", "postgresql://reader:pw@db:5432/clinic"}}},
                                              {notes, {{"path", "/data/notes.csv"}}}}));
  const auto record = read_pod_file()["hubHostedDatasetConfigs"];
  ASSERT_EQ(record["skipped"].size(), 1u) << record.dump();
  EXPECT_EQ(record["skipped"][0]["dataset"], notes);
}

TEST_F(LocalPod, ChangesGoHotOrByARestartTheLastDatasetOffStopsThePodAndRemovingDeletesOnTheHub) {
  sign_in();
  if (HasFatalFailure()) return;
  connect_orchestrator(1);
  if (HasFatalFailure()) return;
  pod_control("startup", {{"startingReads", 1}});
  pod_control("state", {{"state", "READY"}});
  open_pod_page();
  if (HasFatalFailure()) return;

  auto first = add_dataset("Scans", "/data/scans.csv");
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ((*first)["success"], true) << first->dump();
  const auto scans = (*first)["generatedDataset"]["name"].get<std::string>();
  auto updates = bodies("/pod/config");
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(names_of(updates.back()["datasources"]), std::vector<std::string>{scans});
  EXPECT_TRUE(bodies("/compute/start").empty());

  // The pod cannot take the next one without a restart: stopped, then started with both.
  pod_control("statuses", {{"path", "/pod/config"}, {"statuses", {409}}});
  auto second = add_dataset("Notes", "/data/notes.csv");
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_EQ((*second)["success"], true) << second->dump();
  const auto notes = (*second)["generatedDataset"]["name"].get<std::string>();
  EXPECT_EQ(bodies("/pod/stop").size(), 1u);
  auto starts = bodies("/compute/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(names_of(starts[0]["config"]["datasources"]), (std::vector<std::string>{scans, notes}));
  EXPECT_FALSE(starts[0]["config"].value("cluster_id", "").empty()) << "the start carries the cluster id";
  EXPECT_EQ(pods()["state"], "READY");
  EXPECT_EQ(names_of(read_pod_file()["podConfig"]["datasources"]), (std::vector<std::string>{scans, notes}));

  // Both off: the pod serves nothing, so it stops; the file keeps both, switched off.
  for (const auto& name : {scans, notes}) {
    auto off = switch_dataset("off", name);
    ASSERT_TRUE(off) << off.error().message();
    EXPECT_EQ(*off, "true");
  }
  EXPECT_EQ(pods()["state"], "NOT_RUNNING");
  EXPECT_EQ(bodies("/pod/stop").size(), 2u);
  EXPECT_EQ(read_pod_file()["podUserInputs"][scans]["enabled"], false);

  auto removed = run_json(fmt::format("//button[@aria-label='Remove {}']", scans));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ((*removed)["podName"], scans);
  // The fixture hub never had it (a real pod registers its datasets itself): its 404 answers.
  EXPECT_EQ((*removed)["errorMessage"], "Dataset not found") << removed->dump();
  const auto deletes = hub()["deletes"];
  ASSERT_EQ(deletes.size(), 1u) << deletes.dump();
  EXPECT_EQ(deletes[0], "e2e-user/" + scans);
  EXPECT_EQ(names_of(read_pod_file()["podConfig"]["datasources"]), std::vector<std::string>{notes});
}

// A device that moved to hub-kept configurations, its connection string still in the file.
class MovedDevice : public LocalPodWindow {
 protected:
  static constexpr const char* kTable = "desktop-e2e-host-table";
  json pod_file_at_start() override {
    return {{"podName", "desktop-e2e-host"},
            {"hostname", "e2e-host"},
            {"hubHostedDatasetConfigs", {{"migratedAt", "2026-12-01T00:00:00.000Z"}, {"skipped", json::array()}}},
            {"podConfig",
             {{"name", "desktop-e2e-host"},
              {"username", "e2e-user"},
              {"version", "2.4.1"},
              {"pod_db", {{"path", (local_data_dir() / "pod-db").string() + "/"}}},
              {"cluster_id", "cluster-x"},
              {"datasources",
               {{{"name", kTable},
                 {"datasource", "OMOPSource"},
                 {"datasource_details_config", {{"display_name", "Clinic table"}, {"description", ""}}},
                 {"data_config", {{"datasource_args", {{"path", "/data/table"}, {"connection_string", "postgres://reader:pw@db/clinic"}}}}}}}}}},
            {"podUserInputs", {{kTable, {{"name", "Clinic table"}, {"enabled", true}}}}}};
  }
  const json args_with_secret = {{kTable, {{"path", "/data/table"}, {"connection_string", "postgres://reader:pw@db/clinic"}}}};
};

// The master key's keyring item, as the program keeps it.
struct KeyItem {
  SecretBytes data;
  keys::ItemAttributes attributes;
};

TEST_F(MovedDevice, WithTheKeyItemGoneTheSecretIsNotSentUntilTheKeyIsBackAndUnlockSendsIt) {
  ASSERT_TRUE(server_->control("POST", "pods/clusters", {{"clusters", {{{"id", "cluster-x"}, {"name", "e2e-host"}}}}}));
  pod_control("startup", {{"startingReads", 1}});
  sign_in();
  if (HasFatalFailure()) return;
  connect_orchestrator(1);
  if (HasFatalFailure()) return;

  // The first start moves the string into the secret and hands it to the pod.
  auto starts = wait_for_bodies("/compute/start", 1);
  ASSERT_EQ(starts.size(), 1u) << log_file_text();
  EXPECT_FALSE(starts[0]["config"].contains("datasources"));
  EXPECT_EQ(starts[0]["device_local_args"], args_with_secret);
  ASSERT_TRUE(eventually([] { return read_all(pod_file()).find("reader:pw") == std::string::npos; })) << read_all(pod_file());

  // The key's keyring item goes: the next start cannot read the secret and leaves it out.
  platform::SecretServiceKeychain keychain;
  auto found = keychain.find_generic_password("Corvanta", "ENCRYPTION::KEY");
  ASSERT_TRUE(found) << "no key item: " << found.error();
  auto attributes = keychain.attributes(found->ref);
  ASSERT_TRUE(attributes);
  const KeyItem kept{found->data, *attributes};
  ASSERT_TRUE(keychain.delete_item(found->ref));
  pod_control("state", {{"state", "NOT_RUNNING"}});
  open_pod_page();
  if (HasFatalFailure()) return;
  auto ensured = run("//button[normalize-space()='Ensure running']");
  ASSERT_TRUE(ensured) << ensured.error().message();
  starts = bodies("/compute/start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1]["device_local_args"], (json{{kTable, {{"path", "/data/table"}}}}));
  auto banner = wait_for_text("1 dataset waits for stored credentials that are locked on this computer. Unlock them to continue.");
  ASSERT_TRUE(banner) << banner.error().message();
  EXPECT_TRUE(bodies("/pod/device-local-args").empty());

  // The key is back: "Unlock" sends the string and asks for a forced refresh; the banner goes.
  ASSERT_TRUE(keychain.add_generic_password({.service = kept.attributes.service,
                                             .account = kept.attributes.account,
                                             .label = kept.attributes.label,
                                             .data = kept.data.span(),
                                             .access = kept.attributes.access ? &*kept.attributes.access : nullptr}));
  ASSERT_TRUE(click("//button[normalize-space()='Unlock']"));
  auto gone = page_eventually(session_->driver(),
                              "return !document.body.innerText.includes('wait for stored credentials') && "
                              "!document.body.innerText.includes('waits for stored credentials');",
                              30s);
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_EQ(wait_for_bodies("/pod/device-local-args", 1), std::vector<json>{args_with_secret});
  const std::vector<json> forced = {json{{"force", true}}};
  EXPECT_EQ(wait_for_bodies("/pod/hub-refresh", 1), forced);
  EXPECT_EQ(bodies("/compute/start").size(), 2u);
}

}  // namespace
}  // namespace corvanta::testing
