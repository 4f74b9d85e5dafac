// The recovery-key restore: the user types the recovery key copied earlier, and the program
// writes it back as the master key, so that stored secrets and the orchestrator's encrypted
// caches become readable again. A key that does not belong to the caches that exist is refused:
// the orchestrator records, next to its caches, the key id of the cache key it encrypts them
// with (the file `cache_encryption_key_id`), and the restore compares it with the id derived
// from the typed key. After a write the orchestrator is restarted to read the new key.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/result.hpp"
#include "orchestrator/env_file.hpp"

namespace corvanta::keys {

inline constexpr std::string_view key_restore_log_target = "desktop::key_restore";
inline constexpr const char* cache_key_id_record_file = "cache_encryption_key_id";

enum class RestoreOutcome { restored, already_current };
enum class RestoreFailure {
  invalid_recovery_key,
  key_id_mismatch,
  no_caches_recorded,
  key_id_record_unreadable,
  item_unreadable,
  write_failed,
};

std::string_view word(RestoreOutcome outcome);
std::string_view word(RestoreFailure failure);

// The user's home folder, if there is one.
using HomeLookup = std::function<std::optional<std::filesystem::path>()>;
// $HOME when set and not empty, else the password database's entry for this user.
std::optional<std::filesystem::path> user_home();

// Where the orchestrator keeps its caches: CORVANTA_CACHE_DIR ("~" and "~/..." below the home
// folder), else CORVANTA_STORAGE_PATH/cache, else ~/.corvanta/cache. The names are looked up
// ignoring case, in the process environment (names and values that are UTF-8) with the settings
// map laid over it. Fails (answering nothing) only when the folder it picks needs a home folder
// and there is none.
std::optional<std::filesystem::path> cache_folder(const orchestrator::SettingsMap& settings, const HomeLookup& home);

// The whole restore (blocking: run it on the blocking pool). Holds KEY_LOCK from the read of
// the key item to the end of the write; asks the registered supervisor for a restart with the
// reason keyRestore once the key was written.
Result<RestoreOutcome, RestoreFailure> restore_and_relaunch(AppHandle& app, std::string_view recovery_key,
                                                            bool confirm_no_caches,
                                                            const HomeLookup& home = user_home);

}  // namespace corvanta::keys
