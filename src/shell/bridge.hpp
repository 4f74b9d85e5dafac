// The native side of the page bridge, independent of the web view: a message of the page's
// bridge script becomes a routed call whose answer travels back as a reply envelope, and
// events become the script that hands them to the page's listeners.
//
// Message (text): {"url": <address of the sending top frame>, "cmd": <name>, "args": {...}}
// Reply (text):   {"ok": <value>} or {"err": <rejection value>}
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/call_router.hpp"
#include "shell/command_table.hpp"

namespace corvanta::shell {

std::string reply_envelope(const Answer& answer);

// Parses and routes one message of `window`, whose view shows `view_url`. The page counts as
// the address the message names only when that has the origin of the view's address. `reply`
// gets the envelope exactly once, on whatever thread the answer comes from.
void handle_bridge_message(const CallRouter& router, AppHandle& app, std::shared_ptr<CallerWindow> window,
                           std::string_view view_url, std::string_view text, std::function<void(std::string)> reply);

// Script for the bridge's world that delivers one event; `payload_json` must be JSON text.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

}  // namespace corvanta::shell
