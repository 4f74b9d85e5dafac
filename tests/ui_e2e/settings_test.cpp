// The settings page in the real window, as a new user goes through it: the account's details
// edited, an SSH public key added, one orchestrator setting changed (only that one reaches the
// program, and the packaged fake orchestrator is started again), a results folder picked (one that
// takes no files refused, and the write test's probe file gone again from the one kept), each
// third-party licence file opened in the default handler, and the Hugging Face download test.
#include <unistd.h>

#include <filesystem>

#include "real_window.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::testing {
namespace {


constexpr const char* kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFfYHqNnKnbk4n8ZehBtT4bJt9Bq3gdeKbWWiYc/y9Ut e2e";

class Settings : public RealWindow {
 protected:
  // The licence files open in the recording handler.
  std::vector<std::string> recorded_types() const override { return {"text/plain", "inode/directory"}; }

  json fixture_settings() {
    auto seen = server_->control("GET", "settings");
    return seen ? *seen : json::object();
  }
  // The orchestrator settings the program keeps, as the page reads them.
  json orchestrator_config() {
    auto read = session_->invoke("load_orchestrator_config_file_and_proxy", json::object());
    return read && read->contains("ok") ? (*read)["ok"] : json::object();
  }
};

TEST_F(Settings, AccountEditedAndAnSshKeyAddedReachTheHub) {
  sign_in();
  if (HasFatalFailure()) return;
  ASSERT_STEP(open_in_app("/settings?view=account"));
  ASSERT_STEP(wait_for_text("Account settings"));
  // Editing starts from the hub's details once they are read.
  auto loaded = page_eventually(session_->driver(), R"(
    const edit = [...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Edit details');
    return !!edit && !edit.disabled && document.body.innerText.includes('E2E');)");
  ASSERT_TRUE(loaded) << loaded.error().message() << session_->driver().execute("return document.body.innerText")->dump();
  ASSERT_STEP(click("//button[normalize-space()='Edit details']"));
  ASSERT_STEP(type(field_labelled("City (optional)"), "Leeds"));
  ASSERT_STEP(type(field_labelled("Job title (optional)"), "Grader"));
  ASSERT_STEP(click("//button[normalize-space()='Save details']"));
  ASSERT_STEP(wait_for_text("Your account details have been updated successfully"));
  auto account = fixture_settings()["accountData"];
  EXPECT_EQ(account["city"], "Leeds");
  EXPECT_EQ(account["jobTitle"], "Grader");
  EXPECT_EQ(account["firstName"], "E2E");
  // The details shown again are the hub's, read back.
  ASSERT_STEP(wait_for_text("Leeds"));

  ASSERT_STEP(open_in_app("/settings?view=auth"));
  ASSERT_STEP(wait_for_text("You have not added any public keys"));
  ASSERT_STEP(click("//button[normalize-space()='Add public key']"));
  // A line that is no key is refused in the form and sends nothing.
  ASSERT_STEP(type(field_labelled("Please enter a SSH public key"), "ssh-ed25519 bm90IGEga2V5"));
  ASSERT_STEP(click("//div[@role='dialog']//button[normalize-space()='Add key']"));
  ASSERT_STEP(wait_for_text("Please provide a valid SSH public key"));
  EXPECT_TRUE(fixture_settings()["keys"].empty());
  ASSERT_TRUE(session_->driver().execute(
      "const f = document.getElementById(document.evaluate(\"//label[normalize-space()='Please enter a SSH public key']/@for\","
      " document, null, XPathResult.STRING_TYPE, null).stringValue);"
      "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(f, '');"
      "f.dispatchEvent(new Event('input', {bubbles: true})); return true;"));
  ASSERT_STEP(type(field_labelled("Please enter a SSH public key"), kKey));
  ASSERT_STEP(click("//div[@role='dialog']//button[normalize-space()='Add key']"));
  ASSERT_STEP(wait_for_text("A new public key was added successfully."));
  auto keys = fixture_settings()["keys"];
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["public_key"], kKey);
  ASSERT_STEP(wait_for_text("Key 1"));
}

TEST_F(Settings, OnlyTheChangedOrchestratorSettingIsSavedAndTheOrchestratorRestarts) {
  connect_orchestrator(1);
  if (HasFatalFailure()) return;
  sign_in();
  if (HasFatalFailure()) return;
  const json before = orchestrator_config();
  ASSERT_EQ(before.value("ORCHESTRATOR_LOG_LEVEL", "INFO"), "INFO") << before.dump();
  ASSERT_STEP(open_in_app("/settings?view=application"));
  ASSERT_STEP(wait_for_text("Orchestrator settings"));
  ASSERT_STEP(click("//section[.//h3[normalize-space()='Orchestrator settings']]//button[normalize-space()='Edit details']"));
  // The list opens on a press (a toast may cover the field's middle).
  ASSERT_TRUE(session_->driver().execute(
      "const c = document.evaluate(\"(//*[contains(@class, 'MuiFormControl-root') and contains(., 'The level of detail stored in the"
      " logs')]//*[@role='combobox'])[1]\", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;"
      " c.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0})); return true;"));
  ASSERT_STEP(press("//li[@role='option' and normalize-space()='DEBUG']"));
  ASSERT_STEP(press("//button[normalize-space()='Save details']"));
  ASSERT_STEP(wait_for_text("Saving changes will terminate all running processes"));
  ASSERT_STEP(press("//div[@role='dialog']//button[normalize-space()='Yes, Proceed']"));
  ASSERT_STEP(wait_for_text("Orchestrator settings updated successfully"));
  // The fake orchestrator is started a second time.
  ASSERT_TRUE(eventually([&] { return count(log_file_text(), "started by this run of the app") >= 2; }, 60s)) << log_file_text();

  const json config = orchestrator_config();
  EXPECT_EQ(config.value("ORCHESTRATOR_LOG_LEVEL", ""), "DEBUG") << config.dump();
  // Every other setting keeps the value it had.
  for (const auto& [key, value] : before.items()) {
    if (key == "ORCHESTRATOR_LOG_LEVEL") continue;
    EXPECT_EQ(config.value(key, json()), value) << key;
  }
  ASSERT_STEP(wait_for_text("DEBUG"));
}

TEST_F(Settings, AResultsFolderThatTakesNoFilesIsRefusedAndAWritableOneKept) {
  sign_in();
  if (HasFatalFailure()) return;
  const fs::path writable = scratch_.path() / "results";
  fs::create_directories(writable);
  // A folder no file can be written to. Root writes into folders whatever their mode, so then a
  // folder of the process file system (which takes no new files) stands in.
  fs::path locked = scratch_.path() / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() == 0) locked = "/proc/self";
  ASSERT_STEP(answer_dialogs(json::array({{{"open", locked.string()}}, {{"open", writable.string()}}})));

  ASSERT_STEP(open_in_app("/settings?view=application"));
  ASSERT_STEP(wait_for_text("Save location for aggregate trackers and reports"));
  ASSERT_STEP(click("//label[normalize-space()='Folder']"));
  ASSERT_STEP(wait_for_text("Unable to access the selected folder. It may not be mounted, or you may lack write permissions. "
                            "Please select a different folder."));
  EXPECT_FALSE(fs::exists(locked / "corvanta_test.txt"));
  auto unchanged = session_->driver().execute("return document.evaluate(\"//label[normalize-space()='Folder']/following-sibling::div//input\","
                                              " document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.value;");
  ASSERT_TRUE(unchanged);
  EXPECT_NE(*unchanged, locked.string());

  ASSERT_STEP(click("//label[normalize-space()='Folder']"));
  ASSERT_STEP(wait_for_text("Save location updated"));
  // The write test removed its probe file again.
  EXPECT_FALSE(fs::exists(writable / "corvanta_test.txt"));
  EXPECT_EQ(log_file_text().find("user has write but not delete permissions"), std::string::npos) << log_file_text();
  auto shown = page_eventually(session_->driver(),
                               "const v = document.evaluate(\"//label[normalize-space()='Folder']/following-sibling::div//input\", document, null,"
                               " XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.value; return v === " +
                                   json(writable.string()).dump() + ";");
  ASSERT_TRUE(shown) << shown.error().message();
  // The choice outlives the page.
  ASSERT_STEP(open_in_app("/settings?view=account"));
  ASSERT_STEP(wait_for_text("Account settings"));
  ASSERT_STEP(open_in_app("/settings?view=application"));
  ASSERT_TRUE(page_eventually(session_->driver(),
                              "const n = document.evaluate(\"//label[normalize-space()='Folder']/following-sibling::div//input\", document, null,"
                              " XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue; return !!n && n.value === " +
                                  json(writable.string()).dump() + ";"));
}

TEST_F(Settings, EachLicenceFileOpensInTheDefaultHandler) {
  sign_in();
  if (HasFatalFailure()) return;
  ASSERT_STEP(open_in_app("/third-party-licences"));
  ASSERT_STEP(wait_for_text("Third-party licences"));
  std::size_t n = 0;
  for (const char* title : {"App interface", "App native layer", "Corvanta SDK and orchestrator"}) {
    auto clicked = click(std::string("//button[@aria-label='Open ") + title + "']");
    ASSERT_TRUE(clicked) << title << ": " << clicked.error().message();
    const auto opened = handler_->wait_for(++n);
    ASSERT_EQ(opened.size(), n) << title << "\n" << log_file_text();
    const fs::path file = opened.back().starts_with("file://") ? opened.back().substr(7) : opened.back();
    EXPECT_TRUE(fs::is_regular_file(file)) << title << ": " << opened.back();
    EXPECT_FALSE(read_all(file).empty()) << title;
  }
}

TEST_F(Settings, TheHuggingFaceDownloadTestFetchesTheTestModelAndMarksABadAnswer) {
  sign_in();
  if (HasFatalFailure()) return;
  ASSERT_STEP(open_in_app("/settings?view=diagnostics"));
  ASSERT_STEP(wait_for_text("Huggingface Model Download"));
  const std::string run = "//button[@aria-label='Run Test: Huggingface Model Download']";
  const auto mark = [&](const std::string& label) {
    return page_eventually(session_->driver(), "return !!document.evaluate(" + json(run + "/..//*[@aria-label='" + label + "']").dump() +
                                                   ", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;");
  };

  ASSERT_STEP(press(run));
  ASSERT_STEP(mark("Passed"));
  auto seen = server_->control("GET", "huggingface");
  ASSERT_TRUE(seen) << seen.error().message();
  ASSERT_EQ((*seen)["downloads"].size(), 1u) << seen->dump();
  EXPECT_EQ((*seen)["downloads"][0]["path"], "/huggingface/corvanta/diagnostic-model/resolve/main/pytorch_model.bin");
  EXPECT_TRUE((*seen)["downloads"][0]["userAgent"].get<std::string>().starts_with("Corvanta Desktop App ")) << seen->dump();
  EXPECT_EQ((*seen)["refusedWithToken"], 0);
  EXPECT_NE(log_file_text().find("Downloading diagnostic Huggingface model"), std::string::npos);

  // Hugging Face down: a cross, and the answer in the log.
  ASSERT_STEP(server_->control("POST", "script",
                               {{"path", "/huggingface/corvanta/diagnostic-model/resolve/main/pytorch_model.bin"},
                                {"status", 503},
                                {"body", "Service Unavailable"}}));
  ASSERT_STEP(press(run));
  ASSERT_STEP(mark("Failed"));
  EXPECT_TRUE(eventually([] {
    return log_file_text().find("Diagnostics - Huggingface returned bad response: 503 - Service Unavailable") != std::string::npos;
  })) << log_file_text();
}

}  // namespace
}  // namespace corvanta::testing
