// The process environment, read and written only through here. Writes and reads are
// serialised; children are given an explicit environment block built from `snapshot()`,
// never the live `environ` of this multi-threaded process.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvanta::process_env {

std::optional<std::string> get(std::string_view name);
void set(std::string_view name, std::string_view value);
void unset(std::string_view name);

// Every variable, name to value.
std::map<std::string, std::string> snapshot();

// The snapshot with `overlay` laid over it, as "NAME=value" entries (for posix_spawn).
std::vector<std::string> block_with(const std::map<std::string, std::string>& overlay);
std::vector<std::string> block_with(const std::unordered_map<std::string, std::string>& overlay);

}  // namespace corvanta::process_env
