// The setup hook: run once on the main thread when the event loop is ready, it brings up every
// other subsystem in a fixed order and builds the tray menu. It never fails: each failure inside
// it is handled where it happens. Log lines use the target `desktop`.
#pragma once

#include <string>

#include "desktop/services.hpp"

namespace corvanta::desktop {

inline constexpr std::string_view log_target = "desktop::main";

void run_setup(Desktop& desktop);

// The operating system as the start-up line names it: type, version and word size, e.g.
// "Debian GNU/Linux 12 [64-bit]".
std::string os_description();

}  // namespace corvanta::desktop
