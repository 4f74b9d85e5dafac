// The web interface's log lines into the application log, under the target `webview`, or
// `webview::<location>` when the page names where the line comes from.
//   log {level: 1 trace | 2 debug | 3 info | 4 warn | 5 error, message, location?, file?, line?}
//     -> null
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

// "webview", or "webview::" + the location with its control characters dropped (a location
// cannot break the line it names).
std::string webview_target(std::optional<std::string_view> location);

// The level of a page's number; nothing for numbers outside 1 to 5.
std::optional<log::Level> webview_level(std::int64_t level);

Plugin log_plugin();

}  // namespace corvanta::shell::plugins
