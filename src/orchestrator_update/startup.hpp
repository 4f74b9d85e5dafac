// What the start-up install decides from what is on disk: the installed-version record, the
// plan of which version to install, and the record written after a successful install.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/semver.hpp"
#include "orchestrator_update/feed.hpp"
#include "orchestrator_update/install_target.hpp"

namespace corvanta::orchestrator_update {

inline constexpr std::string_view startup_log_target = "desktop::orchestrator_update::startup";

struct InstalledOrchestrator {
  std::string build;
  SemVer version;
  Source source = Source::Baseline;
};

// The record, when the executable exists and the record reads; an unreadable record is logged
// at warn and counts as none.
std::optional<InstalledOrchestrator> read_installed(const std::filesystem::path& record,
                                                    const std::filesystem::path& executable);

// Writes {"build","version","source"} compact and atomically (a warning on failure), then
// prunes old installs.
void record_installed(const StartupContext& context, const InstallTarget& target);

struct PlannedTarget {
  SemVer version;
  Source source = Source::Baseline;
  bool required = true;
};

std::optional<PlannedTarget> startup_plan(const SemVer& app_version, std::string_view build, const SemVer& baseline,
                                          const std::vector<SemVer>& failed,
                                          const std::optional<InstalledOrchestrator>& installed, const Feed* feed);

}  // namespace corvanta::orchestrator_update
