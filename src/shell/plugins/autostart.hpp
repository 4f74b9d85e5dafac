// Launch at login for the web interface's settings switch: the XDG autostart entry of the
// application (platform/xdg_autostart.hpp).
//   enable, disable -> null    is_enabled -> bool
#pragma once

#include "platform/xdg_autostart.hpp"
#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

Plugin autostart_plugin(platform::XdgAutostart entry);

}  // namespace corvanta::shell::plugins
