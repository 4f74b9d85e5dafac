// The shell's application area: what the page may read of the application.
//   name, version, identifier, shell_version -> text; bundle_type -> null;
//   supports_multiple_windows -> true; register_listener {event}, remove_listener {event} -> null
#pragma once

#include <string>

#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

struct AppInfo {
  std::string name;           // the product name
  std::string version;        // the package version
  std::string identifier;     // the reverse-domain identifier
  std::string shell_version;  // the version of the shell around the web view
};

Plugin app_plugin(AppInfo info);

}  // namespace corvanta::shell::plugins
