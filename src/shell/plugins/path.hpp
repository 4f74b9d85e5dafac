// The shell's path area: the application's folders by variable name, and path arithmetic on
// texts (no file is touched).
//   resolve_directory {directory: "$APPLOG" | "$APPLOCALDATA" | "$HOME" | ..., path?} -> text
//   basename {path, ext?}, dirname {path}, extname {path}, is_absolute {path}, normalize {path}
//   join {paths: [text]}, resolve {paths: [text]}  (resolve: against the working folder)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins::path {

// Lexical forms: "." for an empty result; no trailing separator except for the root.
std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
std::string basename(std::string_view path, std::string_view ext = {});
std::string dirname(std::string_view path);
std::string extname(std::string_view path);  // with its dot: ".txt"; "" when there is none

}  // namespace corvanta::shell::plugins::path

namespace corvanta::shell::plugins {

Plugin path_plugin();

}  // namespace corvanta::shell::plugins
