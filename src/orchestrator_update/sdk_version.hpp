// The orchestrator version this build installs as its baseline, and names in its system
// information as `sdk_version`.
#pragma once

#include <string_view>

namespace corvanta::orchestrator_update {

inline constexpr std::string_view sdk_version = "15.3.0";

}  // namespace corvanta::orchestrator_update
