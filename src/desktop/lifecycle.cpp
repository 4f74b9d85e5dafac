/*
 * Turns window and process events into calls on the Window and on the functions held by Desktop.
 * Some of those functions may be unset, so they are tested before the call and an unset one is
 * passed over or logged. Failures end in the log here, since the hooks return nothing to their
 * caller.
 */
#include "desktop/lifecycle.hpp"

#include "base/log.hpp"
#include "desktop/setup.hpp"

namespace corvanta::desktop {
namespace {
constexpr std::string_view T = log_target;
}  // namespace

Status handle_window_event(Window& window, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::close_requested) return {};
  if (auto hidden = window.hide_application(); !hidden)
    return fail("Failed when trying to hide window: " + hidden.error().message());
  // Set after hiding has worked; set earlier, a failed hide would leave a visible window that
  // refuses to close.
  event.prevent_close = true;
  log::info(T, "WindowEvent::CloseRequested handled - prevented window closing and hid it instead");
  return {};
}

void on_window_event(Window& window, WindowEvent& event) {
  if (auto handled = handle_window_event(window, event); !handled) log::error(T, "{}", handled.error().message());
}

void run_exit_sequence(Desktop& desktop) {
  auto& s = desktop.services;
  log::info(T, "Exit in progress.");
  // An unset function and an answer of false lead to the same warning, and the rest of the
  // sequence runs either way.
  if (!s.stop_supervisor || !s.stop_supervisor(desktop.app))
    log::warn(T, "No supervisor is registered, so no orchestrator belongs to this app to stop.");
  if (s.clear_pending_clipboard) s.clear_pending_clipboard();
  if (s.drop_credential_store) s.drop_credential_store();
  log::info(T, "Exiting.");
  log::flush();
}

void on_second_launch(Desktop& desktop, const std::vector<std::string>&, const std::filesystem::path&) {
  // An unset find_window is treated like a window that was not found.
  auto window = desktop.find_window ? desktop.find_window(main_window_label) : nullptr;
  if (!window) {
    log::error(T, "Failed to get main window");
    return;
  }
  // Each step is tried even when the one before it failed.
  (void)window->show();
  (void)window->set_focus();
  (void)window->request_user_attention();
}

}  // namespace corvanta::desktop
