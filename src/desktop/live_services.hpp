// The hooks' steps bound to the program's own modules.
#pragma once

#include <string>
#include <vector>

#include "desktop/services.hpp"

namespace corvanta::desktop {

Services live_services();

// Makes the Secret Service the process's keychain: the default keychain of the key modules and
// the keychain under the default credential store. The program calls it first, before its
// logger exists (a failure to reach the bus is kept and logged later).
void install_live_keychain();

// Registers this program as the handler of the deep-link schemes for the user (XDG desktop entry
// and mimeapps.list).
Status register_deep_link_schemes(const std::vector<std::string>& schemes);

}  // namespace corvanta::desktop
