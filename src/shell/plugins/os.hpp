// What the page may read of the operating system.
//   platform -> "linux", os_type -> "linux", family -> "unix", arch -> "x86_64" | "aarch64" | ...,
//   exe_extension -> "", version -> the distribution's version (the kernel's when unknown),
//   hostname -> text, locale -> BCP-47 tag ("en-US") or null
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

// "en_US.UTF-8" -> "en-US"; nothing for "", "C" and "POSIX".
std::optional<std::string> locale_tag(std::string_view posix_locale);

// The locale of the process environment (LC_ALL, then LC_MESSAGES, then LANG).
std::optional<std::string> current_locale();

Plugin os_plugin();

}  // namespace corvanta::shell::plugins
