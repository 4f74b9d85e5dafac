// Top-level windows of the test display, seen from outside the program as a window manager
// would: found by title, asked to close (WM_DELETE_WINDOW), and looked at (mapped or not).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace corvanta::testing::x11 {

using WindowId = unsigned long;

// A top-level window with this title (mapped or not), if one exists.
std::optional<WindowId> find_window(const std::string& title);
// Waits (real time, bounded) for such a window.
std::optional<WindowId> wait_for_window(const std::string& title, std::chrono::milliseconds timeout);
// Whether the window is mapped and viewable.
bool is_viewable(WindowId window);
// Waits (real time, bounded) until the window's viewable state is `viewable`.
bool wait_viewable(WindowId window, bool viewable, std::chrono::milliseconds timeout);
// Sends the window manager's close request, as the title bar's close button does.
bool request_close(WindowId window);

}  // namespace corvanta::testing::x11
