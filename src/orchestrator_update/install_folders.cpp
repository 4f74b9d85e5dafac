#include "orchestrator_update/install_folders.hpp"

#include <cctype>

#include "orchestrator_update/update_path.hpp"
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

// Absolute on this host, or, on the Windows road, a drive path ("D:\\x", "D:/x") or a UNC path
// ("\\\\server\\share"), since that road's paths are Windows paths.
bool is_absolute_on(TargetOs os, std::string_view path) {
  if (std::filesystem::path(path).is_absolute()) return true;
  if (os != TargetOs::Windows) return false;
  auto separates = [](char c) { return c == '/' || c == '\\'; };
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                     separates(path[2]);
  const bool unc = path.size() >= 3 && separates(path[0]) && separates(path[1]) && !separates(path[2]);
  return drive || unc;
}

}  // namespace

Result<std::filesystem::path> get_orchestrator_directory(const AppHandle& app) {
  return get_orchestrator_directory(app, build_target_os);
}

Result<std::filesystem::path> get_orchestrator_directory(const AppHandle& app, TargetOs os) {
  const auto& data = app.paths().data;
  if (data.empty()) return fail("Could not get app data dir");
  auto custom = read_installer_config(app).custom_orchestrator_path;
  // A blank value names no folder (it would be the working directory): the default holds.
  if (!custom || trim(*custom).empty()) {
    log::debug(T, "No custom orchestrator path in corvanta.ini. Using default orchestrator base dir: {}", data.string());
    return data;
  }
  const auto value = trim(*custom);
  if (!is_absolute_on(os, value)) {
    log::warn(T, "Ignoring the relative CustomOrchestratorPath {} in corvanta.ini. Using default orchestrator base dir: {}",
              quoted_text(value), data.string());
    return data;
  }
  std::filesystem::path base(value);
  log::info(T, "Loaded custom orchestrator directory from corvanta.ini: {}", base.string());
  return base;
}

}  // namespace corvanta::orchestrator_update
