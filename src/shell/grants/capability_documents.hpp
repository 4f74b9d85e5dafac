// The access-control grant's source documents (app-config/capabilities), embedded at build time
// by cmake/Capabilities.cmake.
#pragma once

#include <span>
#include <string_view>

namespace corvanta::shell::grants {

struct CapabilityDocument {
  std::string_view name;  // path below app-config/capabilities, e.g. "permissions/fs.json"
  std::string_view text;  // the JSON text
};

std::span<const CapabilityDocument> capability_documents();

}  // namespace corvanta::shell::grants
