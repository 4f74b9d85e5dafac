/*
 * Switches launch at login on and off through one desktop entry: the file on disk is the whole
 * state and each call looks it up again, so a change made by another program counts at the next
 * call.
 */
#include "platform/xdg_autostart.hpp"

#include <sstream>

#include "base/fs_util.hpp"
#include "platform/xdg_desktop_entry.hpp"

namespace corvanta::platform {
namespace fs = std::filesystem;

XdgAutostart::XdgAutostart(std::string identifier, std::string name, fs::path executable)
    : identifier_(std::move(identifier)), name_(std::move(name)), executable_(std::move(executable)) {}

fs::path XdgAutostart::entry_path() const { return xdg::config_home() / "autostart" / (identifier_ + ".desktop"); }

Status XdgAutostart::enable() const {
  auto exec = xdg::exec_argument(executable_.string());
  if (!exec) return std::unexpected(exec.error());
  auto text = xdg::desktop_entry_text({
      {"Type", "Application"},
      {"Version", "1.5"},
      {"Name", xdg::escape_value(name_)},
      {"Exec", *exec},
      {"Terminal", "false"},
      {"X-GNOME-Autostart-enabled", "true"},
  });
  return xdg::write_entry_file(entry_path(), text);
}

Status XdgAutostart::disable() const {
  std::error_code ec;
  auto path = entry_path();
  // Removing a missing file returns false without setting ec, so only real failures reach the
  // error below.
  fs::remove(path, ec);
  if (ec) return failf("could not remove {}: {}", path.string(), ec.message());
  return {};
}

bool XdgAutostart::is_enabled() const {
  auto text = fs_util::read_file(entry_path());
  if (!text) return false;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    // Only this exact line counts, with no spaces around it; enable() drops it by rewriting the
    // whole entry.
    if (line == "Hidden=true") return false;
  }
  return true;
}

}  // namespace corvanta::platform
