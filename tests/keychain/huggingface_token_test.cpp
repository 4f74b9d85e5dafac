// The Hugging Face token of the orchestrator settings in the keychain, on both keychain layers
// (the live one is the private session's gnome-keyring): moved out of an older settings file,
// stored from the interface's edits, handed to the orchestrator, shown to the page only masked,
// and left where it was when the keychain cannot take it.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/process_env.hpp"
#include "keychain_layers.hpp"
#include "keys/keychain_access.hpp"
#include "orchestrator/config.hpp"
#include "orchestrator/huggingface_token.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator/proxy.hpp"
#include "orchestrator/settings_map.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::orchestrator {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::KeychainLayerTest;
using corvanta::testing::LayerKind;

const std::string kToken(huggingface_token_setting);

class HuggingFaceTokenTest : public KeychainLayerTest {
 protected:
  HuggingFaceTokenTest() : app_(root_.path(), system_clock()) {
    fs::copy(fs::path(CORVANTA_SOURCE_DIR) / "configs", app_.paths().resources / "configs", fs::copy_options::recursive);
    app_.manage(std::make_shared<ManagedOrchestratorId>(OrchestratorProcessUUID{"7d6f4b1e-3c2a-4e8f-9b0d-1a2b3c4d5e6f"}));
    app_.manage(std::make_shared<ManagedProxyConfig>());
    for (auto n : {"NEXT_PUBLIC_PYTHON_ENVIRONMENT", "CORVANTA_ENVIRONMENT", kToken.c_str()}) process_env::unset(n);
  }
  void SetUp() override {
    KeychainLayerTest::SetUp();
    if (IsSkipped()) return;
    clear();
    // A first build brings the file to the current version.
    ASSERT_TRUE(load_orchestrator_config_file_and_proxy_by_ref(app_, std::nullopt));
  }
  void TearDown() override {
    KeychainLayerTest::TearDown();  // unlocks the live keychain again
    if (live_) clear();
  }
  void clear() { ASSERT_TRUE(keys::delete_generic_password(chain(), keys::SERVICE, huggingface_token_account)); }

  SettingsMap file() const {
    auto entries = EnvFile::read(*get_config_file_path(app_)).value().entries();
    return SettingsMap(entries.begin(), entries.end());
  }
  // The settings file as an older version wrote it: the token in it.
  void write_file_token(const std::string& token) {
    auto f = EnvFile::read(*get_config_file_path(app_)).value();
    f.update(kToken, token).update("ORCHESTRATOR_LOG_LEVEL", "DEBUG");
    ASSERT_TRUE(f.write());
  }
  std::optional<std::string> stored() {
    auto item = snapshot(huggingface_token_account);
    if (!item) return std::nullopt;
    auto bytes = item->data.bytes();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  SettingsMap build(std::optional<SettingsMap> overlay = std::nullopt) {
    return load_orchestrator_config_file_and_proxy_by_ref(app_, overlay).value();
  }
  SettingsMap page_answer() { return load_orchestrator_config_file_and_proxy(app_, std::nullopt).value(); }

  corvanta::testing::TempDir root_;
  corvanta::testing::RecordingAppHandle app_;
};

TEST_P(HuggingFaceTokenTest, AFileTokenMovesIntoTheKeychainOnFirstReadKeepingTheRest) {
  write_file_token("hf_from_an_older_version");
  const auto before = file();

  auto map = build();
  EXPECT_EQ(map[kToken], "hf_from_an_older_version");
  EXPECT_EQ(stored(), "hf_from_an_older_version");
  auto after = file();
  EXPECT_FALSE(after.contains(kToken));
  auto rest = before;
  rest.erase(kToken);
  EXPECT_EQ(after, rest);

  // From now on only the keychain holds it; the orchestrator still gets it, the page a mask.
  EXPECT_EQ(build()[kToken], "hf_from_an_older_version");
  EXPECT_EQ(page_answer()[kToken], masked_token);
  EXPECT_EQ(page_answer()["ORCHESTRATOR_LOG_LEVEL"], "DEBUG");
}

TEST_P(HuggingFaceTokenTest, TheInterfacesEditsReachTheKeychainAndAMaskChangesNothing) {
  ASSERT_TRUE(persist_orchestrator_settings(app_, {{kToken, "hf_typed_in"}, {"ORCHESTRATOR_LOG_LEVEL", "WARN"}}));
  EXPECT_EQ(stored(), "hf_typed_in");
  EXPECT_FALSE(file().contains(kToken));
  EXPECT_EQ(file()["ORCHESTRATOR_LOG_LEVEL"], "WARN");

  struct Case {
    std::string overlay;
    std::optional<std::string> stored;
  } cases[] = {
      {std::string(masked_token), "hf_typed_in"},
      {"hf_second", "hf_second"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overlay);
    auto map = build(SettingsMap{{kToken, c.overlay}});
    EXPECT_EQ(stored(), c.stored);
    EXPECT_FALSE(file().contains(kToken));
    if (c.stored) EXPECT_EQ(map[kToken], *c.stored);
    else EXPECT_TRUE(!map.contains(kToken) || map[kToken].empty());
  }
  EXPECT_FALSE(page_answer().contains(kToken));
}

TEST_P(HuggingFaceTokenTest, ALockedKeychainLeavesTheTokenInTheFile) {
  write_file_token("hf_kept");
  lock();
  auto map = build();
  EXPECT_EQ(map[kToken], "hf_kept");
  EXPECT_EQ(file()[kToken], "hf_kept");
  EXPECT_EQ(page_answer()[kToken], masked_token);
}

INSTANTIATE_TEST_SUITE_P(Layers, HuggingFaceTokenTest, ::testing::Values(LayerKind::memory, LayerKind::secret_service),
                         corvanta::testing::layer_name);

}  // namespace
}  // namespace corvanta::orchestrator
