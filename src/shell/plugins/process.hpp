// Ending and restarting the application from the page, in order (the exit sequence runs).
//   exit {code?} -> null;  restart -> null
#pragma once

#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

Plugin process_plugin();

}  // namespace corvanta::shell::plugins
