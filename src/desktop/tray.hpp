// The tray as the desktop shell's menu code sees it: icons found by id, each taking a menu and
// one handler for the menu's items. The live tray is tray_indicator.hpp; tests use
// tests/support/recording_tray.hpp.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace corvanta::desktop {

// One entry of a tray menu: a plain text item without a keyboard shortcut, or a separator.
struct MenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;

  static MenuItem separator() { return MenuItem{}; }
  bool is_separator() const { return id.empty(); }
  bool operator==(const MenuItem&) const = default;
};

using Menu = std::vector<MenuItem>;

// Receives the id of the chosen item, on the main thread.
using MenuHandler = std::function<void(std::string_view item_id)>;

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Replaces the handler of this icon's menu items.
  virtual void on_menu_event(MenuHandler handler) = 0;
  // Attaches the menu, replacing any earlier one.
  virtual Status set_menu(const Menu& menu) = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // The icon with this id, or null when there is none.
  virtual std::shared_ptr<TrayIcon> icon(std::string_view id) = 0;
};

}  // namespace corvanta::desktop
