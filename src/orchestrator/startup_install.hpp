// The supervisor's road into installation and updates in managed mode: the ordinary start,
// which installs the orchestrator when needed and launches it, and the start of a staged
// update that waits in the pending-update slot. Both prepare the key before they spawn and
// hand back a running orchestrator that the supervisor then adopts.
#pragma once

#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "orchestrator/supervisor_services.hpp"

namespace corvanta::orchestrator {

class StartupInstall {
 public:
  virtual ~StartupInstall() = default;

  // The ordinary start: installs the orchestrator when needed, prepares the key, launches it
  // (and confirms a version taken from the release feed). Reads the proxy settings itself.
  virtual asio::awaitable<ChildResult> download_and_launch(SettingsMap settings) = 0;

  // Takes the staged install out of the pending-update slot; when there was one, swaps it
  // in, launches it and confirms it (rolling back on failure). No value when the slot was
  // empty or is not registered: the caller then takes the ordinary road.
  virtual asio::awaitable<std::optional<ChildResult>> apply_pending_update(SettingsMap settings) = 0;
};

// The text the ordinary start answers while this build cannot install an orchestrator.
inline constexpr std::string_view install_unavailable_text =
    "Installing the orchestrator is not available in this build; start the app with "
    "USE_DOWNLOADED_BINARY=disabled to run the orchestrator packaged with it.";

// For builds without installation: the ordinary start answers install_unavailable_text and
// no update is ever pending.
std::shared_ptr<StartupInstall> unavailable_startup_install();

}  // namespace corvanta::orchestrator
