// What the desktop shell's hooks (setup, window, exit, second launch, tray) need from the rest of
// the program: the window operations of the shell and the operations of the neighbouring
// subsystems, each a step that the live program binds to its module (live_services.hpp) and
// that tests replace with recording steps.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/result.hpp"
#include "desktop/tray.hpp"
#include "orchestrator/env_file.hpp"

namespace corvanta::desktop {

using orchestrator::SettingsMap;

// A window of the application as the hooks see it; every call runs on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
  // Asks for the user's attention once (informational: no lasting urgency).
  virtual Status request_user_attention() = 0;
  // Hides the application as a whole; showing the window brings it back.
  virtual Status hide_application() = 0;
};

// The window with this label, or null when there is none.
using WindowLookup = std::function<std::shared_ptr<Window>(std::string_view label)>;

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view main_tray_icon_id = "main";

struct Services {
  // Set-up, in the order the setup hook calls them.
  std::function<std::string()> app_version;
  std::function<std::string()> os_version;
  std::function<void(AppHandle&)> remember_marker_dir;
  std::function<SettingsMap(AppHandle&)> load_settings_map;
  std::function<bool()> is_downloaded_binary_enabled;
  // Starts the supervisor with the settings map and registers its handle as managed state.
  std::function<void(AppHandle&, const SettingsMap&)> start_supervisor;
  std::function<void(AppHandle&)> set_default_orchestrator_uuid;
  // Prepares the encryption key without an orchestrator path.
  std::function<void(AppHandle&)> prepare_encryption_key;
  // Starts the supervisor idle (unmanaged) and registers its handle as managed state.
  std::function<void(AppHandle&)> start_unmanaged_supervisor;
  std::function<void(AppHandle&)> start_background_updates;
  std::function<void(AppHandle&, bool managed)> start_system_info_log;
  // Registers the configured deep-link schemes with the desktop; the error is the refusal.
  std::function<Status()> register_deep_links;

  // Exit and the tray's Quit.
  // Ends the background-update task, then stops the registered supervisor for good
  // (blocking); false when no supervisor is registered.
  std::function<bool(AppHandle&)> stop_supervisor;
  // Clears a copied secret still waiting for its timed clear.
  std::function<void()> clear_pending_clipboard;
  // Releases the default credential store.
  std::function<void()> drop_credential_store;
};

// Everything the hooks act on.
struct Desktop {
  AppHandle& app;
  Services services;
  WindowLookup find_window;
  std::shared_ptr<Tray> tray;
};

}  // namespace corvanta::desktop
