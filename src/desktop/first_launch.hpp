// Launch at login, switched on once: at the first launch after an installation, which the key
// IS_FRESH_INSTALL of the orchestrator settings file marks with "true" or "TRUE". Body of the
// native command `set_auto_launch_if_first_launch`. Log lines use the target `desktop`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/app_handle.hpp"
#include "base/result.hpp"
#include "platform/xdg_autostart.hpp"

namespace corvanta::desktop {

inline constexpr const char* fresh_install_key = "IS_FRESH_INSTALL";

// `settings_file` is the orchestrator settings file (none when its folder cannot be resolved).
// Answers true when launch at login was switched on and the key set to "false"; false when this
// is not a first launch, or when switching launch at login on failed (the file is then left as
// it was, so the next call tries again). Rejects with the texts of a missing path, an unreadable
// file, or a file that could not be written after launch at login was switched on.
Result<bool> set_auto_launch_if_first_launch(const std::optional<std::filesystem::path>& settings_file,
                                             const platform::XdgAutostart& launch_at_login);

// The same for the settings file of this application (the command's body).
Result<bool> set_auto_launch_if_first_launch(const AppHandle& app,
                                             const platform::XdgAutostart& launch_at_login);

// The launch-at-login manager of this program: an autostart entry named by the application
// identifier that runs this executable.
platform::XdgAutostart launch_at_login_manager();

}  // namespace corvanta::desktop
