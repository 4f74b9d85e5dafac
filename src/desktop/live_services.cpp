/*
 * Connects the function slots of Services to the program's real modules. live_services just fills
 * the table; the work happens when a slot is called. The supervisor travels between slots through
 * the application handle: a start slot registers a SupervisorHandle there, and stop_supervisor
 * looks it up by type. install_live_keychain and register_deep_link_schemes are plain functions
 * that act at once.
 */
#include "desktop/live_services.hpp"

#include "build_settings.hpp"
#include "desktop/setup.hpp"
#include "jobs/system_info_log.hpp"
#include "keys/key_startup.hpp"
#include "keys/keychain_access.hpp"
#include "keys/keyring_store.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator/settings_map.hpp"
#include "orchestrator/supervisor.hpp"
#include "orchestrator_update/background.hpp"
#include "platform/secret_service_keychain.hpp"
#include "platform/xdg_desktop_entry.hpp"
#include "shell/gtk_clipboard.hpp"

namespace corvanta::desktop {

Status register_deep_link_schemes(const std::vector<std::string>& schemes) {
  auto exe = platform::xdg::current_executable();
  // There is no fallback to the product name here, unlike in launch_at_login_manager: without the
  // executable's path no scheme is registered and the caller gets the error.
  if (!exe) return std::unexpected(exe.error());
  return platform::xdg::register_schemes({std::string(build::app_identifier), std::string(build::product_name), *exe,
                                          schemes});
}

void install_live_keychain() {
  auto live = platform::live_keychain();
  keys::set_default_keychain(live);
  // The outcome of connect() is not judged here but handed to the keyring store together with the
  // keychain. live is moved in that last call, so any further use of it belongs above.
  auto connected = live->connect();
  keys::keyring_store::init(std::move(live), connected);
}

Services live_services() {
  Services s;
  s.app_version = [] { return std::string(build::app_version); };
  s.os_version = [] { return os_description(); };
  s.remember_marker_dir = [](AppHandle& app) { keys::remember_marker_dir(app); };
  // A map that cannot be built has been logged (and the application asked to exit) by the
  // builder; setup goes on with an empty one.
  s.load_settings_map = [](AppHandle& app) {
    auto map = orchestrator::load_orchestrator_config_file_and_proxy_by_ref(app, std::nullopt);
    return map ? std::move(*map) : SettingsMap{};
  };
  s.is_downloaded_binary_enabled = [] { return orchestrator::is_downloaded_binary_enabled(); };
  s.set_default_orchestrator_uuid = [](AppHandle& app) {
    // Depends on the id that register_managed_state put into the application handle; without it
    // this slot does nothing.
    if (auto id = app.try_state<orchestrator::ManagedOrchestratorId>()) orchestrator::set_default_orchestrator_uuid(*id);
  };
  s.start_supervisor = [](AppHandle& app, const SettingsMap& settings) {
    using orchestrator::SupervisorHandle;
    // Both start slots register the same type, so stop_supervisor finds the handle without knowing
    // which of them ran.
    app.manage(std::make_shared<SupervisorHandle>(SupervisorHandle::start(app, settings)));
  };
  s.start_unmanaged_supervisor = [](AppHandle& app) {
    using orchestrator::SupervisorHandle;
    app.manage(std::make_shared<SupervisorHandle>(SupervisorHandle::unmanaged(app)));
  };
  s.start_background_updates = [](AppHandle& app) { orchestrator_update::start_background_updates(app); };
  s.start_system_info_log = [](AppHandle& app, bool managed) { jobs::system_info_log::start(app, managed); };
  s.stop_supervisor = [](AppHandle& app) {
    // The background task ends first, so that no update restart or request follows the stop.
    orchestrator_update::stop_background_updates(app);
    auto supervisor = app.try_state<orchestrator::SupervisorHandle>();
    // The answer false makes run_exit_sequence log that there was no orchestrator to stop; the
    // background updates have been told to stop by then all the same.
    if (!supervisor) return false;
    supervisor->stop_blocking();
    return true;
  };
  s.prepare_encryption_key = [](AppHandle& app) { keys::prepare_encryption_key(app, std::nullopt); };
  // The status goes back to the caller of the slot; nothing is logged here.
  s.register_deep_links = [] { return register_deep_link_schemes({std::string(build::deep_link_scheme)}); };
  // On the main thread, after the event loop ended: serves the clipboard's calls while it clears.
  s.clear_pending_clipboard = [] { shell::clear_pending_on_exit(); };
  s.drop_credential_store = [] { keys::keyring_store::drop_default_store(); };
  return s;
}

}  // namespace corvanta::desktop
