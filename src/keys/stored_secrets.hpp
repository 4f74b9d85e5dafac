// The check that refuses a new master key while secrets encrypted with an older one are stored:
// a new key could not decrypt them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace corvanta::keys {

// Whether a folder entry's name is one of the web interface's encrypted secret files.
bool names_stored_secret(std::string_view name);

// Success when the secrets folder holds no stored secret (a missing folder holds none);
// otherwise "SecretsStored", "SecretsDirUnknown" (no folder known) or "SecretsDir <kind>".
Result<void> refuse_while_secrets_stored(const std::optional<std::filesystem::path>& secrets_dir);

}  // namespace corvanta::keys
