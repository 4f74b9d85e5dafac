// The trust marker: a file in the application data folder saying that the current master key
// item was created with an access list that trusts the orchestrator. It records the path of
// the executable it trusts, so a different executable (the packaged copy versus an installed
// one, another install folder) gets the item re-created. A marker without a recorded path
// (written by earlier versions) still means "trusted".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace corvanta::keys {

inline constexpr const char* trust_marker_file = "keychain-orchestrator-trust-v1";

// The name of an I/O failure's kind ("PermissionDenied", "ReadOnlyFilesystem", ...).
std::string io_reason(const std::error_code& ec);

// Creates the folder (0777 before the umask) and writes the marker for `executable`,
// replacing any existing one. Failure: the kind's name.
Status write_marker(const std::filesystem::path& marker_dir, const std::filesystem::path& executable);

// Whether the marker says the item trusts `executable`: present and either recording that
// path or recording none.
bool marker_trusts(const std::filesystem::path& marker_dir, const std::filesystem::path& executable);

// Removes the marker before a write that sets no access list; a missing marker is success.
// Failure: "ForgetTrust " and the kind's name.
Status forget_trust_before_plain_write(const std::filesystem::path& marker_dir);

}  // namespace corvanta::keys
