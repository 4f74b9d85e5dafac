/*
 * Turns on launch at login once per installation, with a key in the settings file as the memory of
 * it. The file is read, the key tested, launch at login enabled, and the key rewritten last; in
 * the reverse order a failure to enable would use up the one attempt. The AppHandle overload just
 * finds the path and hands over to the other.
 */
#include "desktop/first_launch.hpp"

#include "base/log.hpp"
#include "desktop/setup.hpp"
#include "build_settings.hpp"
#include "orchestrator/config.hpp"
#include "orchestrator/env_file.hpp"
#include "platform/xdg_desktop_entry.hpp"

namespace corvanta::desktop {

Result<bool> set_auto_launch_if_first_launch(const std::optional<std::filesystem::path>& settings_file,
                                             const platform::XdgAutostart& launch_at_login) {
  constexpr std::string_view T = log_target;
  if (!settings_file) return fail("Could not resolve configuration file path.");

  auto file = orchestrator::EnvFile::read(*settings_file);
  if (!file) return fail("Unable to load config: " + file.error().message());

  const auto& entries = file->entries();
  auto fresh = entries.find(fresh_install_key);
  // The comparison is exact: a missing key, "True" or "1" counts as an earlier launch and changes
  // nothing.
  if (fresh == entries.end() || (fresh->second != "true" && fresh->second != "TRUE")) {
    log::info(T, "App has previously launched on this machine.");
    return false;
  }

  if (auto enabled = launch_at_login.enable(); !enabled) {
    // Launch at login is still off: the key stays as it is so the next launch tries again, and
    // the answer says that nothing was switched on.
    log::error(T, "Failed to enable auto-launch: {}", enabled.error().message());
    return false;
  }
  log::info(T, "Auto-launch enabled.");
  file->update(fresh_install_key, "false");
  // Launch at login is already on at this point and is not switched off again, so an error from
  // here does not mean that nothing changed.
  if (auto written = file->write(); !written) return fail("Failed to write config: " + written.error().message());
  return true;
}

Result<bool> set_auto_launch_if_first_launch(const AppHandle& app,
                                             const platform::XdgAutostart& launch_at_login) {
  return set_auto_launch_if_first_launch(orchestrator::get_config_file_path(app), launch_at_login);
}

platform::XdgAutostart launch_at_login_manager() {
  auto exe = platform::xdg::current_executable();
  // When the executable's path cannot be resolved, the bare product name takes its place, so the
  // caller gets a manager in either case.
  return platform::XdgAutostart(std::string(build::app_identifier), std::string(build::product_name),
                                exe ? *exe : std::filesystem::path(std::string(build::product_name)));
}

}  // namespace corvanta::desktop
