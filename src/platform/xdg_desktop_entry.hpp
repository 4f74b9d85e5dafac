// Desktop entries of the freedesktop.org desktop-entry format, and the run-time registration of
// URL schemes: a per-user entry `<data home>/applications/<id>.desktop` that declares
// `MimeType=x-scheme-handler/<scheme>;` and runs the program with the link, made the default
// handler of each scheme in `<config home>/mimeapps.list`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace corvanta::platform::xdg {

namespace fs = std::filesystem;

// $XDG_CONFIG_HOME, else $HOME/.config; $XDG_DATA_HOME, else $HOME/.local/share. A relative
// XDG value is ignored, as the base-directory rules ask.
fs::path config_home();
fs::path data_home();

// The running program's own executable (/proc/self/exe).
Result<fs::path> current_executable();

// One argument of an `Exec` key, quoted and escaped so that launchers hand it back unchanged.
// Fails for text that an entry cannot carry (control characters).
Result<std::string> exec_argument(std::string_view argument);

// A value of a string key (`Name=`): backslash, line breaks and tabs escaped.
std::string escape_value(std::string_view value);

// The text of a desktop entry: "[Desktop Entry]" and the keys in the order given.
std::string desktop_entry_text(const std::vector<std::pair<std::string, std::string>>& keys);

// Writes `text` to `path` (folder created, atomic replace) unless it already holds exactly that.
Status write_entry_file(const fs::path& path, std::string_view text);

struct SchemeHandler {
  std::string identifier;            // the entry's file name without ".desktop"
  std::string name;                  // `Name=`
  fs::path executable;               // run as `<executable> %u`
  std::vector<std::string> schemes;  // e.g. "corvanta-app"
};

// <data home>/applications/<identifier>.desktop and <config home>/mimeapps.list.
fs::path scheme_handler_entry_path(std::string_view identifier);
fs::path mimeapps_list_path();

// Writes the handler's entry and makes it the default handler of each scheme. An error names
// the file that could not be written and the cause.
Status register_schemes(const SchemeHandler& handler);

// mimeapps.list with `desktop_file` made the default of each of `mime_types` under
// [Default Applications] and listed first under [Added Associations]; every other line kept.
std::string updated_mimeapps_list(std::string_view current, const std::vector<std::string>& mime_types,
                                  std::string_view desktop_file);

}  // namespace corvanta::platform::xdg
