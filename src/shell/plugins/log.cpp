/*
 * Registers the page's log command, whose handler turns the page's number and location into a
 * level and a target and writes the message only when that pair is enabled.
 */
#include "shell/plugins/log.hpp"

namespace corvanta::shell::plugins {

// The cast keeps UTF-8 text: where char is signed, bytes from 0x80 up would compare as negative
// and be dropped. A location of "a", a line break and "b" gives "webview::ab"; one made only of
// control characters gives plain "webview".
std::string webview_target(std::optional<std::string_view> location) {
  std::string target = "webview";
  if (!location) return target;
  std::string clean;
  for (char c : *location)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
  if (!clean.empty()) target += "::" + clean;
  return target;
}

std::optional<log::Level> webview_level(std::int64_t level) {
  switch (level) {
    case 1: return log::Level::trace;
    case 2: return log::Level::debug;
    case 3: return log::Level::info;
    case 4: return log::Level::warn;
    case 5: return log::Level::error;
    default: return std::nullopt;
  }
}

Plugin log_plugin() {
  return {"log", [](PluginSetup& setup) {
            const auto key = setup.key("log");
            setup.command(
                "log", Runs::task,
                [key](std::int64_t level, std::string message, std::optional<std::string> location) -> Answer {
                  auto lvl = webview_level(level);
                  if (!lvl) return reject(invalid_args_text("level", key, "expected a level from 1 (trace) to 5 (error)"));
                  auto target = webview_target(location);
                  if (log::enabled(*lvl, target)) log::write(*lvl, target, message);
                  return ok();
                },
                arg<std::int64_t>("level"), arg<std::string>("message"), optional_arg<std::string>("location"));
          }};
}

}  // namespace corvanta::shell::plugins
