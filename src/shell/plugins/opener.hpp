// Opening URLs and files in the desktop's default handlers (the browser, the mail program, the
// file manager), and the link handling of the pages: a click on a link that targets a new window
// (`_blank`), or any link clicked with Ctrl or Shift held, whose address is http, https, mailto
// or tel goes to the default handler instead of the window. A web link that the main window does
// not load itself (its navigation policy) goes the same road.
//   open_url {url} -> null         open_path {path} -> null
//   reveal_item_in_dir {path | paths} -> null   (the file manager shows the items)
// The URL and the path passed the grant's scopes before these run.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

// The desktop's default handlers. Called on the blocking pool.
class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;
  virtual Status open_uri(const std::string& uri) = 0;
  // Shows the items selected in the file manager (or, failing that, opens their folder).
  virtual Status reveal(const std::vector<std::filesystem::path>& items) = 0;
};

// GIO's default applications (mimeapps.list), the file manager over D-Bus.
std::shared_ptr<DesktopOpener> system_opener();

// "file:///..." for an absolute path (percent-encoded).
Result<std::string> file_uri(const std::filesystem::path& path);

// The link script for the bridge's world: clicks on such links become calls of `command` with
// the link's address under `field`. `modifier_keys`: Ctrl and Shift clicks count too.
std::string link_script(std::string_view command, std::string_view field, bool modifier_keys);

Plugin opener_plugin(std::shared_ptr<DesktopOpener> opener = system_opener());

// The child-process plugin: of its commands only `open {path}` (an http, https, mailto or tel
// address to open in its default handler) is offered; it injects its own link script, which
// leaves links the opener's script already took.
Plugin shell_plugin(std::shared_ptr<DesktopOpener> opener = system_opener());

}  // namespace corvanta::shell::plugins
