// The interface's secret files in the real window: a secret the page wrote (the EHR token of a
// standalone login against the fixture's fake EHR) reads back after the program is started
// again, and reads as locked once the master key's keyring item is gone: the file is kept as it
// is and no new key is made while it exists.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ehr_window.hpp"

namespace corvanta::testing {
namespace {

const std::string key_item = "service Corvanta account ENCRYPTION::KEY";

bool key_item_exists() { return std::system(("secret-tool lookup " + key_item + " >/dev/null 2>&1").c_str()) == 0; }

class SecretFiles : public EhrInRealWindow {};

TEST_F(SecretFiles, ASecretReadsBackAfterARelaunchAndReadsAsLockedOnceTheKeyringItemIsGone) {
  ASSERT_TRUE(server_->control("POST", "flags", {{"ehrAuthenticationConfig", {{"value", standalone_config()}}}}));
  sign_in();
  if (HasFatalFailure()) return;
  open_test_page();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click("//button[normalize-space()='Log in with Fixture EHR']"));
  auto connected = page_eventually(session_->driver(), "return document.body.innerText.includes('Expires at:');", 40s);
  ASSERT_TRUE(connected) << connected.error().message() << "\nbrowser: " << read_all(record_);
  ASSERT_TRUE(eventually([] { return secret_files().contains("smart-standalone"); }));
  const auto sealed = secret_files()["smart-standalone"];
  ASSERT_TRUE(key_item_exists());

  // Started again: the page reads its secret back with the same key, without a new login.
  session_.reset();
  launch();
  if (HasFatalFailure()) return;
  open_test_page();
  if (HasFatalFailure()) return;
  auto again = page_eventually(session_->driver(), "return document.body.innerText.includes('Expires at:');", 20s);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ((*server_->control("GET", "ehr"))["issued"].size(), 1u);

  // The key's keyring item goes. The page, loaded again, cannot unseal the kept sign-in either,
  // so the user signs in once more; the secret then reads as locked.
  ASSERT_EQ(std::system(("secret-tool clear " + key_item).c_str()), 0);
  ASSERT_FALSE(key_item_exists());
  sign_in(/*kept=*/false);
  if (HasFatalFailure()) return;
  auto locked = wait_for_text("The EHR waits for stored credentials that are locked on this computer. Unlock them to continue.");
  EXPECT_TRUE(locked) << locked.error().message();
  EXPECT_TRUE(eventually([] { return log_file_text().find("The encryption key is unavailable and secrets are stored") != std::string::npos; }))
      << log_file_text();
  open_test_page();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(wait_for_text("Not connected"));
  // Nothing replaced the file, and no new key was made that could never read it.
  EXPECT_EQ(secret_files()["smart-standalone"], sealed);
  EXPECT_FALSE(key_item_exists());
  EXPECT_EQ((*server_->control("GET", "ehr"))["issued"].size(), 1u);
}

}  // namespace
}  // namespace corvanta::testing
