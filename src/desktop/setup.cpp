/*
 * Walks through the start-up steps of the desktop, each taken from a slot of Services and skipped
 * or given a default when the slot is empty. One flag, whether the downloaded binary is enabled,
 * picks between a supervisor started with the loaded settings and the steps for an orchestrator
 * the user runs. Background updates, the system log and the deep links follow in both cases, and
 * the tray menu comes last. The system's description is put together from os-release, with uname
 * as the fallback.
 */
#include "desktop/setup.hpp"

#include <sys/utsname.h>

#include <sstream>

#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "desktop/tray_menu.hpp"

namespace corvanta::desktop {
namespace {

constexpr std::string_view T = log_target;

// A value of /etc/os-release, its quotes taken off.
std::string os_release_value(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The key must begin the line and be followed directly by "=", so "NAME" does not pick up
    // "PRETTY_NAME=...". The length test comes first because it keeps line[key.size()] in range.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    // Only a matching pair of quotes comes off; backslash escapes inside the value stay as
    // written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

}  // namespace

std::string os_description() {
  std::string type, version;
  // The second path is tried only when the first cannot be read. A readable file without NAME
  // still ends the search, and uname supplies the type.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = fs_util::read_file(path)) {
      type = os_release_value(*text, "NAME");
      version = os_release_value(*text, "VERSION_ID");
      break;
    }
  }
  if (type.empty()) {
    struct utsname u {};
    if (::uname(&u) == 0) {
      type = u.sysname;
      version = u.release;
    } else {
      type = "Linux";
    }
  }
  std::string out = type;
  if (!version.empty()) out += " " + version;
  // The word size is that of this build: 8-byte pointers give "64-bit", whatever the kernel is.
  return out + " [" + std::to_string(sizeof(void*) * 8) + "-bit]";
}

void run_setup(Desktop& desktop) {
  auto& s = desktop.services;
  auto& app = desktop.app;

  log::info(T, "Running app version: {}", s.app_version ? s.app_version() : std::string());
  log::info(T, "OS Version: {}", s.os_version ? s.os_version() : os_description());
  if (s.remember_marker_dir) s.remember_marker_dir(app);

  SettingsMap settings = s.load_settings_map ? s.load_settings_map(app) : SettingsMap{};

  // An empty slot counts as enabled, so the managed branch is the default.
  const bool managed = s.is_downloaded_binary_enabled ? s.is_downloaded_binary_enabled() : true;
  if (managed) {
    log::info(T, "USE_DOWNLOADED_BINARY=enabled - Will start binary orchestrator.");
    if (s.start_supervisor) s.start_supervisor(app, settings);
  } else {
    log::info(T, "USE_DOWNLOADED_BINARY is not set to 'enabled' - You will need to run your own orchestrator.");
    if (s.set_default_orchestrator_uuid) s.set_default_orchestrator_uuid(app);
    if (s.prepare_encryption_key) s.prepare_encryption_key(app);
    if (s.start_unmanaged_supervisor) s.start_unmanaged_supervisor(app);
  }

  if (s.start_background_updates) s.start_background_updates(app);
  if (s.start_system_info_log) s.start_system_info_log(app, managed);

  // A refusal is only logged, so the tray menu is still built afterwards.
  if (s.register_deep_links) {
    if (auto registered = s.register_deep_links(); !registered)
      log::error(T, "Failed to register deep link: {}", registered.error().message());
  }

  // A tray that cannot be built leaves the program without a menu; start-up goes on.
  (void)create_system_tray(desktop, true);
}

}  // namespace corvanta::desktop
