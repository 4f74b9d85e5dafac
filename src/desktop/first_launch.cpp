#include "desktop/first_launch.hpp"

#include "base/log.hpp"
#include "desktop/setup.hpp"
#include "orchestrator/env_file.hpp"

namespace corvanta::desktop {

Result<bool, std::string> set_auto_launch_if_first_launch(const std::optional<std::filesystem::path>& settings_file,
                                                          const platform::XdgAutostart& launch_at_login) {
  constexpr std::string_view T = log_target;
  if (!settings_file) return std::unexpected(std::string("Could not resolve configuration file path."));

  auto file = orchestrator::EnvFile::read(*settings_file);
  if (!file) return std::unexpected("Unable to load config: " + file.error().message);

  const auto& entries = file->entries();
  auto fresh = entries.find(fresh_install_key);
  if (fresh == entries.end() || (fresh->second != "true" && fresh->second != "TRUE")) {
    log::info(T, "App has previously launched on this machine.");
    return false;
  }

  if (auto enabled = launch_at_login.enable(); !enabled) {
    // Launch at login is still off: the key stays as it is so the next launch tries again, and
    // the answer says that nothing was switched on.
    log::error(T, "Failed to enable auto-launch: {}", enabled.error().message);
    return false;
  }
  log::info(T, "Auto-launch enabled.");
  file->update(fresh_install_key, "false");
  if (auto written = file->write(); !written) return std::unexpected("Failed to write config: " + written.error().message);
  return true;
}

}  // namespace corvanta::desktop
