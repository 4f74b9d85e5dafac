// What a staging run leaves behind: a complete, checked orchestrator install in a folder of its
// own beside the install in use, ready to be swapped in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/clock.hpp"

namespace corvanta::orchestrator_update {

struct StagedInstall {
  std::filesystem::path base_dir;     // the orchestrator base folder
  std::filesystem::path staging_dir;  // the staged install folder, complete and checked
  std::filesystem::path objects_dir;  // the downloaded objects (removed after a successful swap)
  std::string manifest_json;          // the manifest as compact JSON, stored beside the install at the swap
  Clock::steady::time_point started;  // when the run began
  std::uint64_t reused_files = 0;     // files placed from the install in use
  std::uint64_t fetched_objects = 0;
  std::uint64_t fetched_bytes = 0;    // the fetched objects' uncompressed sizes
  bool copied = false;                // reused files were copied rather than hard-linked
};

}  // namespace corvanta::orchestrator_update
