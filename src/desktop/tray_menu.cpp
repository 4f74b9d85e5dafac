/*
 * Defines the tray's menu, attaches it to the main icon and carries out the chosen items.
 * Reopening acts on the window directly, while the proxy settings and signing out are passed to
 * the web interface as events. Quitting stops the supervisor and then ends the application. The
 * ids in tray_menu() are the strings that handle_menu_event() compares, so the two must change
 * together.
 */
#include "desktop/tray_menu.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "shell/show_window.hpp"

namespace corvanta::desktop {
namespace {

constexpr std::string_view T = tray_log_target;

void show_and_log(Window& window) {
  if (auto shown = show_window(window); !shown) log::error(T, "Failed to reopen window correctly: {}", shown.error().message());
  else log::info(T, "Opened and refocused window.");
}

// Logs the missing window itself, so callers just stop on null. A lookup that was not set counts
// as no window.
std::shared_ptr<Window> main_window(Desktop& desktop) {
  auto window = desktop.find_window ? desktop.find_window(main_window_label) : nullptr;
  if (!window) log::error(T, "Could not find main window");
  return window;
}

// The supervisor is stopped before the exit is requested, and that call blocks until it is done.
// An unset step is treated like an unregistered supervisor: a warning, and the exit goes ahead.
void quit(Desktop& desktop) {
  log::info(T, "Quit via system tray requested");
  if (!desktop.services.stop_supervisor || !desktop.services.stop_supervisor(desktop.app))
    log::warn(T, "No supervisor is registered, so no orchestrator belongs to this app to stop.");
  log::info(T, "Orchestrator stopped, exiting app.");
  desktop.app.exit(0);
}

}  // namespace

Menu tray_menu(bool logout_enabled) {
  return {
      MenuItem{"reopen", "Open Corvanta", true},
      MenuItem::separator(),
      MenuItem{"settings", "Proxy Configuration", true},
      MenuItem{"logout", "Sign Out", logout_enabled},
      MenuItem{"quit", "Quit", true},
  };
}

Status create_system_tray(Desktop& desktop, bool logout_enabled) {
  auto menu = tray_menu(logout_enabled);
  auto icon = desktop.tray ? desktop.tray->icon(main_tray_icon_id) : nullptr;
  if (!icon) {
    log::error(T, "Could not find system tray via window handle");
    return {};
  }
  // The handler holds the desktop by address: the desktop lives as long as the program.
  icon->on_menu_event([&desktop](std::string_view id) { handle_menu_event(desktop, id); });
  // The handler is already in place at this point, so the first click on the new menu reaches it.
  if (auto attached = icon->set_menu(menu); !attached) log::error(T, "Failed to set tray menu: {}", attached.error().message());
  return {};
}

void handle_menu_event(Desktop& desktop, std::string_view item_id) {
  if (item_id == "reopen") {
    if (auto window = main_window(desktop)) show_and_log(*window);
  } else if (item_id == "settings") {
    log::info(T, "Proxy configuration menu item clicked.");
    // The window is checked first, so without one no event is sent. Otherwise the event goes out
    // before the window is shown.
    auto window = main_window(desktop);
    if (!window) return;
    desktop.app.emit("proxyConfig", nullptr);
    show_and_log(*window);
  } else if (item_id == "logout") {
    // Without a main window the request ends here and nothing is emitted.
    if (!main_window(desktop)) return;
    if (auto done = handle_logout(desktop.app); !done) log::error(T, "Logout unsuccessful: {}", done.error().message());
    else log::info(T, "Logout emitted to frontend.");
  } else if (item_id == "quit") {
    quit(desktop);
  }
}

Status show_window(Window& window) {
  return shell::show_and_focus(window);
}

Status handle_logout(AppHandle& app) {
  // Success means that the event was handed over, not that the interface has signed out.
  app.emit("logout", nullptr);
  return {};
}

}  // namespace corvanta::desktop
