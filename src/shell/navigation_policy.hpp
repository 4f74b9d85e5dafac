// Where the main window may go. Only the client's own pages load in it; a link to another web
// address that the user followed opens in the default browser (through the opener), and the
// page stays where it was; anything else (a script sending the window elsewhere, another scheme,
// a frame of another site) is refused and logged without its query.
#pragma once

#include <string>
#include <string_view>

namespace corvanta::shell {

enum class Navigation { load, open_elsewhere, refuse };

// `own_origin`: "scheme://host[:port]" of the client's own pages. `user_gesture`: the user
// clicked (or pressed a key) to follow it.
Navigation navigation_verdict(std::string_view url, std::string_view own_origin, bool user_gesture);

// The address without its query and fragment (they may carry sign-in codes and tokens), fit for
// a log line; of an address without an authority ("data:...", "mailto:...") only the scheme.
std::string without_query(std::string_view url);

}  // namespace corvanta::shell
