// The shell's event area: the page emits events to every window or to one, and registers its
// listeners. Listeners live in the page (its bridge binding); `listen` and `unlisten` only
// number them.
//   emit {event, payload?}             -> null
//   emit_to {target, event, payload?}  -> null   (target: a window label, or {label})
//   listen {event, target?, handler?}  -> listener id
//   unlisten {event, eventId}          -> null
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

// Event names: letters, digits, `-`, `/`, `:` and `_`, at least one.
Status check_event_name(std::string_view name);

Plugin event_plugin();

}  // namespace corvanta::shell::plugins
