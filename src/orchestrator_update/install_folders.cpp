#include "orchestrator_update/install_folders.hpp"

#include "base/app_handle.hpp"
#include "base/log.hpp"
#include "orchestrator_update/installer_config.hpp"

namespace corvanta::orchestrator_update {
namespace {

constexpr std::string_view T = install_folders_log_target;

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

Result<std::filesystem::path> get_orchestrator_directory(const AppHandle& app) {
  const auto& data = app.paths().data;
  if (data.empty()) return fail("Could not get app data dir");
  auto custom = read_installer_config(app).custom_orchestrator_path;
  // A blank value names no folder (it would be the working directory): the default holds.
  if (!custom || trim(*custom).empty()) {
    log::debug(T, "No custom orchestrator path in corvanta.ini. Using default orchestrator base dir: {}", data.string());
    return data;
  }
  std::filesystem::path base(trim(*custom));
  log::info(T, "Loaded custom orchestrator directory from corvanta.ini: {}", base.string());
  return base;
}

}  // namespace corvanta::orchestrator_update
