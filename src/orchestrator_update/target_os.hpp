// The operating system the build is for (the build setting CORVANTA_TARGET_OS). It decides how
// orchestrator versions are found, installed and updated: only Windows builds stage updates in
// the background; a Linux build takes the road of every build that is not Windows.
#pragma once

#include <string_view>

#include "build_settings.hpp"

namespace corvanta::orchestrator_update {

enum class TargetOs { Windows, MacOs, Linux };

constexpr TargetOs target_os_named(std::string_view name) {
  if (name == "windows") return TargetOs::Windows;
  if (name == "macos") return TargetOs::MacOs;
  return TargetOs::Linux;
}

// The road's name in the orchestrator build information and the feed's path: "windows",
// "macos", "linux".
constexpr std::string_view target_os_name(TargetOs os) {
  switch (os) {
    case TargetOs::Windows: return "windows";
    case TargetOs::MacOs: return "macos";
    case TargetOs::Linux: return "linux";
  }
  return "linux";
}

// This build's.
inline constexpr TargetOs build_target_os = target_os_named(build::target_os);

}  // namespace corvanta::orchestrator_update
