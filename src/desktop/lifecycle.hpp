// The application's lifecycle hooks: closing the window hides the application, the exit
// sequence stops the orchestrator when the event loop ends, and a second launch brings the
// running window forward. Log lines use the target `desktop`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop/services.hpp"

namespace corvanta::desktop {

struct WindowEvent {
  enum class Kind { close_requested, other };
  Kind kind = Kind::other;
  // Set by the handler when the close is to be cancelled.
  bool prevent_close = false;
};

// Acts on a close request only: hides the application and cancels the close; when hiding
// fails the close goes ahead and the error text is answered.
Status handle_window_event(Window& window, WindowEvent& event);

// The window-event hook: `handle_window_event`, its error logged.
void on_window_event(Window& window, WindowEvent& event);

// The exit sequence, once, when the event loop ends: stop the supervisor (blocking), clear a
// pending secret from the clipboard, drop the default credential store.
void run_exit_sequence(Desktop& desktop);

// Runs in the running instance when the program is launched again: shows and focuses the main
// window and asks for the user's attention. The second launch's arguments are not used here.
void on_second_launch(Desktop& desktop, const std::vector<std::string>& arguments,
                      const std::filesystem::path& working_directory);

}  // namespace corvanta::desktop
