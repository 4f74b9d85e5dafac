// The tray icon's menu: Open, Proxy Configuration, Sign Out and Quit, and their handler.
// Log lines use the target `desktop::os::ui`.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "desktop/services.hpp"
#include "desktop/tray.hpp"

namespace corvanta::desktop {

inline constexpr std::string_view tray_log_target = "desktop::os::ui";

// The menu in display order; Sign Out is enabled as `logout_enabled` says.
Menu tray_menu(bool logout_enabled);

// Gives the tray icon `main` its menu and handler. A missing icon or a menu that cannot be
// attached is logged and still counts as success.
Status create_system_tray(Desktop& desktop, bool logout_enabled);

// The handler of the menu's items, by item id; other ids are ignored. Never fails: each failure
// is logged and ends that item's action.
void handle_menu_event(Desktop& desktop, std::string_view item_id);

// Shows the window, then gives it the keyboard focus (also the body of `show_window`).
Status show_window(Window& window);

// Tells the web interface to sign out.
Status handle_logout(AppHandle& app);

}  // namespace corvanta::desktop
