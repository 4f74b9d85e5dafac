// The recovery-key restore against the real keyring: its table of outcomes with the restart it
// asks for, the key id record's strict form, the typed key's accepted spellings, the cache
// folder's lookup, and a home folder needed only when that lookup uses it.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/log.hpp"
#include "base/process_env.hpp"
#include "keys/cache_key.hpp"
#include "keys/key_restore.hpp"
#include "keys/key_startup.hpp"
#include "keys/trust_marker.hpp"
#include "orchestrator/config.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator/proxy.hpp"
#include "orchestrator/supervisor.hpp"
#include "secrets_fixture.hpp"
#include "support/fake_supervisor_services.hpp"

namespace corvanta::keys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvanta::testing::write_text;
using testing::key_text_of;
using testing::recovery_key_of;

// Drives restore_and_relaunch with typed recovery keys and checks what it returns, what the key
// item holds afterwards and what was logged. A restore compares the typed key's id with the record
// in the cache folder, and without a record it needs the user's confirmation. The tests therefore
// set up three things: the current key item, the record, and the settings or environment that
// decide where the record is looked for. Keys are told apart by their fill byte: mostly 1 is the
// current key, 2 the typed one and 3 a stranger. The fixture isolates state that belongs to the
// whole process.
constexpr std::string_view kRestartLine = "Orchestrator restart requested (recovery key restore)";
const fs::path kExe = "/opt/corvanta/orchestrator/corvanta_orchestrator";

// The key id the orchestrator records for the master key of `fill`.
std::string key_id_of(std::uint8_t fill) {
  // Goes from key text to cache key to id, the same derivation a restore has to match. A failure
  // on the way throws from value() and ends the test.
  return cache_key_id(derive_cache_key(key_text_of(fill)).value().span()).value();
}

// Adds to the keyring fixture what a restore needs from the app. The supervisor is not registered
// by default, so a test without register_supervisor sees the path where nobody can restart the
// orchestrator.
class KeyRestore : public testing::SecretsTest {
 protected:
  KeyRestore() {
    app_.manage(std::make_shared<orchestrator::ManagedOrchestratorId>(orchestrator::OrchestratorProcessUUID::fresh()));
    app_.manage(std::make_shared<orchestrator::ManagedProxyConfig>());
    // Launch paths outlive a single test, so they are reset here and again in the destructor;
    // otherwise the executable remembered by one test would reach the next.
    reset_launch_paths();
    // The lookup accepts the variable's name in any case, so the lower-case spelling has to be
    // cleared as well.
    for (const char* name : {"CORVANTA_CACHE_DIR", "CORVANTA_STORAGE_PATH", "corvanta_cache_dir"}) {
      // Saved before it is unset; an empty optional records that the variable did not exist.
      saved_env_.emplace_back(name, process_env::get(name));
      process_env::unset(name);
    }
  }
  ~KeyRestore() override {
    if (supervisor_) {
      // Stopping waits on the test clock, which moves only when this thread advances it. Called
      // directly, stop_blocking could wait for a clock that nobody moves.
      auto stopping = std::async(std::launch::async, [this] { supervisor_->stop_blocking(); });
      while (stopping.wait_for(1ms) != std::future_status::ready) clock_.advance_to_next();
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      // Tasks may still hold the supervisor's core after the stop. The clock is moved on until
      // this handle is the only owner, for at most 10 real seconds, so that they end before the
      // fixture's members are destroyed.
      while (supervisor_->core().use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
        clock_.advance_to_next();
        std::this_thread::sleep_for(1ms);
      }
    }
    // A variable that did not exist before is removed again, not set to an empty text.
    for (const auto& [name, value] : saved_env_) {
      if (value) process_env::set(name, *value);
      else process_env::unset(name);
    }
    reset_launch_paths();
  }

  void register_supervisor() {
    fakes_.settings->set_managed(false);
    supervisor_ = std::make_shared<orchestrator::SupervisorHandle>(
        orchestrator::SupervisorHandle::unmanaged(app_, fakes_.services()));
    app_.manage(supervisor_);
  }

  fs::path home() const { return root_.path() / "home"; }
  // The place used when neither the settings nor the environment name a cache or storage folder.
  fs::path default_record() const { return home() / ".corvanta" / "cache" / cache_key_id_record_file; }
  void record(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    write_text(path, std::string(content));
  }
  Result<RestoreOutcome, RestoreFailure> restore(std::string_view typed, bool confirm_no_caches = false) {
    // The home folder comes in as a callback, which keeps the lookup inside the test's temporary
    // folder.
    return restore_and_relaunch(app_, typed, confirm_no_caches, [this] { return std::optional<fs::path>(home()); });
  }
  std::size_t restart_requests() const {
    std::size_t n = 0;
    // Adds one for each line that equals the restart text exactly; a longer line containing it
    // does not count.
    for (const auto& line : logs_.messages(orchestrator::supervisor_log_target)) n += line == kRestartLine;
    return n;
  }

  log::Capture logs_;
  corvanta::testing::FakeSupervisorServices fakes_{clock_};
  std::shared_ptr<orchestrator::SupervisorHandle> supervisor_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(KeyRestore, TheOutcomesAndTheRestartTheyAskFor) {
  register_supervisor();
  put_item(KEY_ACCOUNT, key_text_of(1));

  // The record holds another key's id: refused, the item untouched.
  record(default_record(), key_id_of(3) + "\n");
  auto mismatch = restore(recovery_key_of(2));
  // The restore was not confirmed, but that is not the reason for the refusal: a record exists and
  // names another key.
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), RestoreFailure::key_id_mismatch);
  EXPECT_EQ(item_text(KEY_ACCOUNT), key_text_of(1));

  // The record holds the typed key's id: restored, with exactly one restart request.
  record(default_record(), key_id_of(2) + "\n");
  auto restored = restore(recovery_key_of(2));
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, RestoreOutcome::restored);
  EXPECT_EQ(item_text(KEY_ACCOUNT), key_text_of(2));
  // The refused attempt before this one must not have asked for a restart, or the count would be
  // 2.
  EXPECT_EQ(restart_requests(), 1u);

  // Typing the current key again writes nothing and restarts nothing; the record is not read
  // (a folder in its place would be unreadable).
  fs::remove(default_record());
  fs::create_directories(default_record());
  auto again = restore(recovery_key_of(2));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, RestoreOutcome::already_current);
  EXPECT_EQ(restart_requests(), 1u);

  EXPECT_EQ(logs_.messages(key_restore_log_target),
            (std::vector<std::string>{"Recovery key not restored: key_id_mismatch", "Recovery key restore: restored",
                                      "Recovery key restore: already_current"}));
}

// A missing record may mean that there are no caches or that they were not found, so the restore
// stops until the caller passes true.
TEST_F(KeyRestore, WithoutARecordTheUserMustConfirmThereAreNoCaches) {
  put_item(KEY_ACCOUNT, key_text_of(1));
  auto refused = restore(recovery_key_of(2), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RestoreFailure::no_caches_recorded);
  EXPECT_EQ(item_text(KEY_ACCOUNT), key_text_of(1));

  // Confirmed, on the plain road: the trust marker goes before the write.
  fs::create_directories(app_.paths().data);
  write_text(app_.paths().data / trust_marker_file, "");
  // This test runs no launch step, so it makes the marker's folder known itself before restoring.
  remember_marker_dir(app_);
  auto restored = restore(recovery_key_of(2), true);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, RestoreOutcome::restored);
  EXPECT_EQ(item_text(KEY_ACCOUNT), key_text_of(2));
  EXPECT_FALSE(fs::exists(app_.paths().data / trust_marker_file));
  // No supervisor was registered, so the restore still succeeds and the log tells that the running
  // orchestrator keeps the old key.
  EXPECT_TRUE(logs_.contains(
      "Recovery key restored, but no supervisor is registered to restart the orchestrator: it uses the old key until "
      "the app restarts."));
}

// The launch step has to run first: the restore takes the executable it trusts from the remembered
// launch paths.
TEST_F(KeyRestore, AfterALaunchTheRestoredItemTrustsTheOrchestrator) {
  put_item(KEY_ACCOUNT, key_text_of(1));
  prepare_encryption_key(app_, kExe);  // remembers the executable
  ASSERT_EQ(launch_paths().executable, kExe);
  auto restored = restore(recovery_key_of(4), true);
  ASSERT_TRUE(restored);
  auto found = find_item(keychain_.get(), SERVICE, KEY_ACCOUNT).value();
  ASSERT_TRUE(found);
  auto attributes = keychain_->attributes(found->ref).value();
  ASSERT_TRUE(attributes.access);
  // The orchestrator's executable is expected as the last entry of the trusted list.
  EXPECT_EQ(attributes.access->trusted.back().path, kExe.string());
  EXPECT_EQ(item_text(KEY_ACCOUNT), key_text_of(4));
  // No copy of the key may stay behind in the holding item.
  EXPECT_FALSE(item_text(HOLDING_ACCOUNT));
}

TEST_F(KeyRestore, TheRecordHasOneStrictForm) {
  const std::string id = key_id_of(2);
  // An id made of digits alone has no upper-case form. The table then uses the id with an added
  // "x", so the row stays one that must be refused.
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    std::string content;
    bool accepted;
  };
  // Accepted are the bare id and the id with a single line feed. The other rows vary line ends,
  // blanks, letter case, length and encoding, and an empty record is unreadable, not missing.
  const Row rows[] = {
      {id, true},
      {id + "\n", true},
      {id + "\r\n", false},
      {id + "\n\n", false},
      {" " + id, false},
      {upper == id ? id + "x" : upper, false},
      {id.substr(0, 15), false},
      {id + "0", false},
      {"", false},
      {std::string("\xff", 1) + id.substr(1), false},
  };
  for (const auto& row : rows) {
    // Put back for each row: after an accepted row the item holds key 2, and typing key 2 again
    // would answer already_current without reading the record.
    put_item(KEY_ACCOUNT, key_text_of(1));
    record(default_record(), row.content);
    auto restored = restore(recovery_key_of(2));
    if (row.accepted) {
      EXPECT_TRUE(restored) << row.content;
    } else {
      ASSERT_FALSE(restored) << row.content;
      EXPECT_EQ(restored.error(), RestoreFailure::key_id_record_unreadable) << row.content;
      EXPECT_EQ(item_text(KEY_ACCOUNT), key_text_of(1)) << row.content;
    }
  }
}

TEST_F(KeyRestore, TheTypedKeyIsTrimmedAndMayBePadded) {
  const std::string k = recovery_key_of(2);
  struct Row {
    std::string typed;
    bool accepted;
  };
  // Blanks around the key are trimmed and one "=" is accepted. A blank inside, a "+" in place of
  // the last character and keys of 31 or 33 bytes are refused.
  const Row rows[] = {
      {"  " + k + "\n", true},
      {"\t" + k + "=", true},
      {testing::encoded_zeros(31), false},
      {testing::encoded_zeros(33), false},
      {k.substr(0, 42) + "+", false},
      {k.substr(0, 20) + " " + k.substr(20), false},
      {"", false},
  };
  for (const auto& row : rows) {
    put_item(KEY_ACCOUNT, key_text_of(1));
    // There is no record in this test, so the confirmation is needed for the accepted rows to
    // succeed.
    auto restored = restore(row.typed, true);
    EXPECT_EQ(restored.has_value(), row.accepted) << row.typed;
    if (!row.accepted) {
      EXPECT_EQ(restored.error(), RestoreFailure::invalid_recovery_key) << row.typed;
    }
  }
}

TEST_F(KeyRestore, AnUnreadableKeyItemIsNotReplaced) {
  put_item(KEY_ACCOUNT, key_text_of(1));
  ASSERT_TRUE(keychain_->lock_default_collection());
  // Confirmed, so the missing record cannot be the reason for the refusal; only the locked keyring
  // is left.
  auto restored = restore(recovery_key_of(2), true);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), RestoreFailure::item_unreadable);
  EXPECT_TRUE(logs_.contains("Could not read ENCRYPTION::KEY: NoStorageAccess"));
}

TEST_F(KeyRestore, TheCacheFolderComesFromTheSettingsOverTheEnvironment) {
  const fs::path settings = *orchestrator::get_config_file_path(app_);
  fs::create_directories(settings.parent_path());
  struct Row {
    const char* name;
    std::string file_line;                           // in the settings file
    std::optional<std::pair<const char*, std::string>> env;  // a process variable
    fs::path record;
  };
  const fs::path storage = root_.path() / "storage";
  const fs::path absolute = root_.path() / "elsewhere";
  // A storage path gets "cache" added, while a cache dir is used as it is and wins over it. A
  // leading ~ stands for the home folder, and the settings file wins over a process variable.
  const Row rows[] = {
      {"default", "", std::nullopt, home() / ".corvanta/cache"},
      {"storage path", "CORVANTA_STORAGE_PATH=" + storage.string(), std::nullopt, storage / "cache"},
      {"cache dir wins over storage", "CORVANTA_STORAGE_PATH=" + storage.string() + "\nCORVANTA_CACHE_DIR=" + absolute.string(),
       std::nullopt, absolute},
      {"~/ below home, over the environment in any case", "CORVANTA_CACHE_DIR=~/custom",
       std::pair<const char*, std::string>{"corvanta_cache_dir", absolute.string()}, home() / "custom"},
      {"~ alone", "CORVANTA_CACHE_DIR=~", std::nullopt, home()},
      {"from the environment", "", std::pair<const char*, std::string>{"CORVANTA_CACHE_DIR", absolute.string()}, absolute},
  };
  for (const auto& row : rows) {
    // Each row replaces the whole settings file, so no line of an earlier row remains in force.
    write_text(settings, row.file_line + "\n");
    if (row.env) process_env::set(row.env->first, row.env->second);
    put_item(KEY_ACCOUNT, key_text_of(1));
    // Key 3 is neither the current key nor the typed one, so a mismatch can only come from reading
    // this record. If the lookup went elsewhere, the unconfirmed restore would answer
    // no_caches_recorded instead.
    record(row.record / cache_key_id_record_file, key_id_of(3));
    auto restored = restore(recovery_key_of(2));
    ASSERT_FALSE(restored) << row.name;
    EXPECT_EQ(restored.error(), RestoreFailure::key_id_mismatch) << row.name << ": the record was found there";
    // Removed so that a later row which wrongly looked in this folder would find nothing.
    fs::remove(row.record / cache_key_id_record_file);
    if (row.env) process_env::unset(row.env->first);
  }
}

TEST_F(KeyRestore, AHomeFolderIsNeededOnlyWhenTheLookupUsesIt) {
  auto no_home = [] { return std::optional<fs::path>(); };
  put_item(KEY_ACCOUNT, key_text_of(1));

  // The confirmation does not help here: without a home folder it cannot be told whether a record
  // exists.
  auto refused = restore_and_relaunch(app_, recovery_key_of(2), true, no_home);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RestoreFailure::key_id_record_unreadable);
  EXPECT_EQ(logs_.messages(key_restore_log_target),
            std::vector<std::string>{"Recovery key not restored: no home directory to find the caches in"});
  EXPECT_EQ(item_text(KEY_ACCOUNT), key_text_of(1));

  const fs::path absolute = root_.path() / "caches";
  // An absolute cache folder needs no home, so the same callback no longer matters. The fixture's
  // destructor puts the variable back.
  process_env::set("CORVANTA_CACHE_DIR", absolute.string());
  record(absolute / cache_key_id_record_file, key_id_of(2));
  auto restored = restore_and_relaunch(app_, recovery_key_of(2), false, no_home);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, RestoreOutcome::restored);

  process_env::set("CORVANTA_CACHE_DIR", "~/caches");
  // Types key 3 because key 2 is current by now and would be answered as already_current before
  // any lookup. The ~ needs the home folder again, so the restore is refused.
  auto tilde = restore_and_relaunch(app_, recovery_key_of(3), true, no_home);
  ASSERT_FALSE(tilde);
  EXPECT_EQ(tilde.error(), RestoreFailure::key_id_record_unreadable);
}

}  // namespace
}  // namespace corvanta::keys
