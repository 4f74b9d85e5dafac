/*
 * Connects the native start and stop commands to the loopback listener; the handler given at start
 * turns the received request path into a frontend event.
 */
#include "oauth-plugin/src/oauth_commands.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "oauth-plugin/src/listener.hpp"

namespace corvanta::oauth_plugin {

Result<std::uint16_t> start_local_oauth_server(AppHandle& app, std::optional<std::string> redirect_path) {
  log::info(kCommandsTarget, "Starting OAuth listener for user app login");
  Settings settings;
  settings.redirect_path = std::move(redirect_path);
  return start(std::move(settings), [&app](std::string url) {
    // The query carries the sign-in result, so the log gets the path without it. This must come
    // before `url` is moved from.
    log::info(kCommandsTarget, "Emitting OAuth Redirect URL to frontend: {}", without_query(url));
    app.emit(kRedirectEvent, nlohmann::json(std::move(url)));
  });
}

void stop_local_oauth_server() {
  log::info(kCommandsTarget, "Shutting down OAuth listener for user app login");
  (void)cancel();
}

}  // namespace corvanta::oauth_plugin
