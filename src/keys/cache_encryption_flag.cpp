/*
 * Keeps an on/off flag as a small text file in the local data folder, and turns it into an
 * orchestrator setting when it is on.
 */
#include "keys/cache_encryption_flag.hpp"

#include <sys/stat.h>

#include "base/app_handle.hpp"
#include "base/fs_util.hpp"
#include "base/log.hpp"

namespace corvanta::keys {
namespace {

constexpr std::string_view log_target = "desktop::cache_encryption_flag";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// A file that is missing or cannot be read counts as off. The match is exact after trimming:
// "true" with a line feed is on, "TRUE" or "1" is off.
bool flag_is_on(const std::filesystem::path& local_data_dir) {
  auto text = fs_util::read_file(local_data_dir / cache_encryption_flag_file);
  if (!text) return false;
  std::string_view v(*text);
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  return v == "true";
}

orchestrator::SettingsMap apply_flag(orchestrator::SettingsMap settings, bool on) {
  // When off, the map is returned untouched, so a value already set under this key stays.
  if (on) settings[cache_encryption_setting] = "true";
  return settings;
}

Status set_cache_encryption_flag(const AppHandle& app, bool enabled) {
  const auto& dir = app.paths().local_data;
  if (dir.empty()) return fail("Could not find the app's local data folder: no local data folder is known");
  // An unchanged flag costs no write and no log line; turning off a flag that was never recorded
  // creates no file.
  if (flag_is_on(dir) == enabled) return {};

  auto made = fs_util::create_dirs(dir);
  if (made) {
    // umask can only be read by setting it, so the old mask is put straight back. With a mask of
    // 022 the file gets mode 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    auto written = fs_util::write_atomic(dir / cache_encryption_flag_file, enabled ? "true" : "false",
                                         std::filesystem::perms(0666 & ~mask));
    if (!written) made = std::unexpected(written.error());
  }
  if (!made) return failf("Could not record the enableCacheEncryption flag: {}", made.error().message());

  log::info(log_target, "LaunchDarkly's enableCacheEncryption flag is now {}; the orchestrator picks it up at its next start.",
            enabled ? "on" : "off");
  return {};
}

}  // namespace corvanta::keys
