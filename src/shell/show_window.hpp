// Bringing a window forward: show it, then give it the focus. Shared by the show_window command
// and the tray's Open item, over their own window types.
#pragma once

#include "base/result.hpp"

namespace corvanta::shell {

// The failure names the step: "Could not show window: ..." or "Could not set focus on window: ...".
template <typename W>
Status show_and_focus(W& window) {
  if (auto shown = window.show(); !shown) return failf("Could not show window: {}", shown.error().message());
  if (auto focused = window.set_focus(); !focused)
    return failf("Could not set focus on window: {}", focused.error().message());
  return {};
}

}  // namespace corvanta::shell
