// The hooks' steps bound to the program's own modules.
#pragma once

#include <string>
#include <vector>

#include "desktop/services.hpp"

namespace corvanta::desktop {

Services live_services();

// Registers this program as the handler of the deep-link schemes for the user (XDG desktop entry
// and mimeapps.list).
Status register_deep_link_schemes(const std::vector<std::string>& schemes);

}  // namespace corvanta::desktop
