// The bodies of the native commands that start and stop the loopback sign-in listener, and the
// handler that hands the browser's redirect to the web interface as the event
// `oauth_redirect_uri`. The command table runs them as tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/result.hpp"

namespace corvanta::oauth_plugin {

inline constexpr std::string_view kCommandsTarget = "desktop::authentication::oauth";
inline constexpr std::string_view kRedirectEvent = "oauth_redirect_uri";

// `start_local_oauth_server` with its `redirectPath`: the bound port, or the error's text (the
// system's address-in-use text while a listener is running). `app` must outlive the listener.
Result<std::uint16_t> start_local_oauth_server(AppHandle& app, std::optional<std::string> redirect_path);

// `stop_local_oauth_server`: sends the stop code to a running listener; answers null whether or
// not one was running.
void stop_local_oauth_server();

}  // namespace corvanta::oauth_plugin
