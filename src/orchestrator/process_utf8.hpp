// UTF-8 decoding of what the orchestrator's process hands us as bytes: paths, file names and
// output lines.
#pragma once

#include <string>
#include <string_view>

namespace corvanta::orchestrator {

// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace corvanta::orchestrator
