// A remote dataset in the real window, as a new user connects one: a compute cluster made in the
// wizard among many, an SQL (OMOP) database whose password holds @ : / and a quote, the guide's
// container command with every value quoted for the shell, and one API key however often the
// form is sent again for the same cluster.
#include "connect_steps.hpp"

namespace corvanta::testing {
namespace {

class RemoteRun : public ConnectWindow {};

TEST_F(RemoteRun, ACreatedClusterGetsOneKeyAndTheGuidesCommandQuotesThePassword) {
  ASSERT_TRUE(server_->control("POST", "flags", {{"enableClusterLinkingUi", {{"value", true}}}, {"showSqlOmopDatasourceOption", {{"value", true}}}}));
  // More clusters than one page holds.
  json clusters = json::array();
  for (int i = 0; i < 130; ++i) clusters.push_back({{"name", fmt::format("lab-{:03}", i)}});
  ASSERT_TRUE(server_->control("POST", "pods/clusters", {{"clusters", clusters}}));
  sign_in();
  if (HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(open_page("/datasets/connect-new-dataset"));
  ASSERT_TRUE(wait_for_text("Where should this dataset run?"));

  ASSERT_TRUE(click("//label[contains(., 'Run dataset remotely')]"));
  ASSERT_TRUE(wait_for_text("Remote compute"));
  ASSERT_TRUE(click("//button[normalize-space()='create a new cluster']"));
  // A name already taken is refused in the dialog; the trimmed new one is made and chosen.
  ASSERT_TRUE(type("//input[@data-testid='cluster-name-input']", "lab-007"));
  ASSERT_TRUE(click("//button[normalize-space()='Create']"));
  ASSERT_TRUE(wait_for_text("A compute cluster with this name already exists"));
  ASSERT_TRUE(type("//input[@data-testid='cluster-name-input']", "-gpu "));
  ASSERT_TRUE(click("//button[normalize-space()='Create']"));
  auto chosen = page_eventually(session_->driver(), "const i = document.querySelector('[data-testid=\"cluster-picker-input\"]'); return i && i.value === 'lab-007-gpu';");
  ASSERT_TRUE(chosen) << chosen.error().message();
  auto pods = control_until("pods", [](const json& own) { return own["clusters"].size() == 131; });
  ASSERT_EQ(pods["clusters"].size(), 131u) << pods.dump();
  const std::string cluster_id = pods["clusters"].back()["id"];
  EXPECT_EQ(pods["clusters"].back()["name"], "lab-007-gpu");
  ASSERT_TRUE(page_eventually(session_->driver(), "return !document.querySelector('[role=\"dialog\"]');"));

  ASSERT_TRUE(click("//*[@data-testid='datasource-tile-sql-omop']"));
  ASSERT_TRUE(type("//input[@data-testid='dataset-name-input']", "Eye Study"));
  ASSERT_TRUE(choose("sql-omop-dialect", "postgresql"));
  ASSERT_TRUE(type(field_input("sql-omop-db-host"), "db.internal"));
  ASSERT_TRUE(type(field_input("sql-omop-db-port"), "5432"));
  ASSERT_TRUE(type(field_input("sql-omop-db-username"), "reader"));
  ASSERT_TRUE(type(field_input("sql-omop-db-password"), "p@ss:w/rd'x"));
  ASSERT_TRUE(type(field_input("sql-omop-db"), "omop"));
  ASSERT_TRUE(choose("sql-omop-version", "v5.4"));
  ASSERT_TRUE(click("//button[normalize-space()='Connect Dataset']"));

  auto command = content_of("docker-command-content");
  ASSERT_TRUE(command) << command.error().message() << "\n" << log_file_text();
  // The password goes into the connection string URL-encoded, and the quote it keeps is
  // escaped for the shell.
  EXPECT_NE(command->find("__connection_string=postgresql://reader:p%40ss%3Aw%2Frd'\\''x@db.internal:5432/omop' \\\n"), std::string::npos) << *command;
  EXPECT_NE(command->find(" -e 'CORVANTA_DATASOURCE__"), std::string::npos) << *command;
  EXPECT_NE(command->find(" -e CORVANTA_API_KEY_ID=AKID0001 \\\n"), std::string::npos) << *command;
  EXPECT_NE(command->find(" -e CORVANTA_API_KEY=s3cr3t/1+key= \\\n"), std::string::npos) << *command;
  EXPECT_NE(command->find(" -v corvanta-pod-data:/home/appuser/.corvanta \\\n"), std::string::npos) << *command;
  EXPECT_EQ(command->find("/mount/data"), std::string::npos) << "a database has no data volume: " << *command;
  EXPECT_TRUE(command->starts_with("docker run -d \\\n --gpus all \\\n")) << *command;
  ASSERT_TRUE(wait_for_text("Corvanta does not store the dataset secrets. These values are shown once, so copy them now."));

  // The hub got the dataset without its secret.
  pods = control_until("pods", [](const json& own) { return own["upserts"].size() == 1; });
  ASSERT_EQ(pods["upserts"].size(), 1u) << pods.dump();
  EXPECT_EQ(pods["upserts"][0]["computeClusterIds"], json::array({cluster_id}));
  EXPECT_TRUE(pods["upserts"][0]["configuration"]["data_config"]["datasource_args"]["connection_string"].is_null()) << pods["upserts"][0].dump();

  // Back keeps the form filled; sending it again registers again but makes no second key.
  ASSERT_TRUE(click("//*[@data-testid='remote-guide']//button[normalize-space()='Back']"));
  auto refilled = page_eventually(session_->driver(), "const i = document.querySelector('[data-testid=\"dataset-name-input\"]'); return i && i.offsetParent !== null && i.value === 'Eye Study';");
  ASSERT_TRUE(refilled) << refilled.error().message();
  ASSERT_TRUE(click("//button[normalize-space()='Connect Dataset']"));
  pods = control_until("pods", [](const json& own) { return own["upserts"].size() == 2; });
  ASSERT_EQ(pods["upserts"].size(), 2u) << pods.dump();
  auto again = content_of("docker-command-content");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_NE(again->find(" -e CORVANTA_API_KEY_ID=AKID0001 \\\n"), std::string::npos) << *again;
  auto keys = server_->control("GET", "clusters-remote");
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ((*keys)["keys"], json::array({{{"computeClusterId", cluster_id}, {"accessKeyID", "AKID0001"}}})) << keys->dump();

  ASSERT_TRUE(click("//button[normalize-space()='Done']"));
  auto listed = page_eventually(session_->driver(), "return location.pathname === '/datasets';");
  EXPECT_TRUE(listed) << listed.error().message();
}

}  // namespace
}  // namespace corvanta::testing
