// The supervisor's road into installation and updates in managed mode: the ordinary start,
// which installs the orchestrator when needed and launches it, and the start of a staged
// update that waits in the pending-update slot. Both prepare the key before they spawn and
// hand back a running orchestrator that the supervisor then adopts.
#pragma once

#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "orchestrator/supervisor_services.hpp"
#include "orchestrator_update/update_settings.hpp"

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

  // The program is exiting: downloads and a confirmation under way end, and what the
  // sequence spawned is stopped (an unconfirmed marker stays for the next start).
  virtual void shutting_down() {}
};

// The text a sequence ends with when the program exits in its middle.
inline constexpr std::string_view install_cancelled_text = "The app is exiting; the orchestrator start was abandoned";

// The live install road with the values the entry handed down.
std::shared_ptr<StartupInstall> live_startup_install(AppHandle& app, std::shared_ptr<OrchestratorProcesses> processes,
                                                     std::shared_ptr<KeyPreparation> keys,
                                                     orchestrator_update::UpdateSettings settings);

}  // namespace corvanta::orchestrator
