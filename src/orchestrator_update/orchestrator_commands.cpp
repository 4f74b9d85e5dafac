/*
 * Finds the licence file for the orchestrator install that the chosen mode uses, and puts changed
 * orchestrator settings into effect. The lookup picks a folder by mode, checks that the file
 * exists there and only then turns its path into text for the caller. The settings path goes
 * through disk first and the supervisor second.
 */
#include "orchestrator_update/orchestrator_commands.hpp"

#include <system_error>

#include "base/app_handle.hpp"
#include "base/os_utils.hpp"
#include "base/utf8.hpp"
#include "orchestrator/config.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator/supervisor.hpp"
#include "orchestrator_update/install_folders.hpp"

namespace corvanta::orchestrator_update {

namespace fs = std::filesystem;

Result<fs::path> licence_file_in(const fs::path& folder) {
  auto path = folder / licence_file_name;
  std::error_code ec;
  // With the error code form, a folder that is missing or can't be read gives the same answer as a
  // missing file instead of an exception.
  if (fs::is_regular_file(path, ec)) return path;
  // The text travels to the page as JSON: a path that is no UTF-8 is shown with replacements.
  return failf("No third-party licence file at {}", utf8_lossy(path.string()));
}

Result<std::string> get_orchestrator_licence_file(const AppHandle& app, bool managed) {
  fs::path folder;
  if (managed) {
    folder = CORVANTA_TRY(get_orchestrator_directory(app)) / install_folder_name;
  } else {
    // An empty resource folder would otherwise leave a relative path, looked up from the working
    // directory.
    if (app.paths().resources.empty()) return fail(std::string(no_packaged_orchestrator_text));
    folder = app.paths().resources / packaged_orchestrator_folder;
  }
  auto path = CORVANTA_TRY(licence_file_in(folder)).string();
  // Refused rather than repaired: a path with replacement characters would no longer name the
  // file.
  if (!os::is_valid_utf8(path)) return fail(std::string(invalid_utf8_path_text));
  return path;
}

Result<std::string> get_orchestrator_licence_file(const AppHandle& app) {
  return get_orchestrator_licence_file(app, orchestrator::is_downloaded_binary_enabled());
}

Status update_config_and_relaunch_orchestrator(AppHandle& app, const orchestrator::SettingsMap& settings) {
  CORVANTA_TRY_VOID(orchestrator::persist_orchestrator_settings(app, settings));
  auto supervisor = app.try_state<orchestrator::SupervisorHandle>();
  if (!supervisor) return fail(std::string(no_supervisor_text));
  supervisor->request_restart(orchestrator::RestartReason::ConfigChange, settings);
  return {};
}

}  // namespace corvanta::orchestrator_update
