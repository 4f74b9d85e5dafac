// The hooks' steps bound to the program's own modules.
#pragma once

#include "desktop/services.hpp"

namespace corvanta::desktop {

Services live_services();

// Registers this program as the handler of its deep-link scheme for the user (XDG desktop entry
// and mimeapps.list).
Status register_deep_link_schemes();

}  // namespace corvanta::desktop
