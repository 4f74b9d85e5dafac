// The JSON reader of what the update server publishes and of the update's own files: a key
// given twice in one object, at any depth, is refused instead of the last one silently winning.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace corvanta::orchestrator_update {

// Errors: "duplicate key `<key>`", or the JSON reader's own message.
Result<nlohmann::json> parse_strict_json(std::string_view text);

}  // namespace corvanta::orchestrator_update
