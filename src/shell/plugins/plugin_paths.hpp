// Path arguments of plugin commands, read the way the grant check reads them: a text joined to
// the folder that `options.baseDir` names ("$APPLOCALDATA", "$HOME", ...) when it names one.
// No path argument of any plugin may hold a control character: the system calls would see the
// text only up to a NUL byte, so the checked path and the used one would differ.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/command_table.hpp"
#include "shell/grants/glob.hpp"

namespace corvanta::shell::plugins {

// Whether a text holds a byte below 0x20 or DEL (grants::has_control_character).
using grants::has_control_character;
inline constexpr std::string_view control_character_problem = "the path holds a control character";

// The folder of `options.baseDir`; empty when the call names none. Fails for a name that is no
// known folder variable.
Result<std::filesystem::path> base_dir_of(const nlohmann::json& args, const grants::PathVariables& variables);

// The path in the text argument `field`, joined to the base folder. Fails when the argument is
// missing, no text or holds a control character ("invalid args `{field}` for command
// `{command}`: ...").
Result<std::filesystem::path> path_argument(const nlohmann::json& args, std::string_view field, std::string_view command,
                                            const grants::PathVariables& variables);

// Readers of path arguments for the command table: a text (or a list of texts) without control
// characters, refused with "invalid args `{key}` for command `{command}`: the path holds a
// control character".
struct PathArg {
  using value_type = std::string;
  std::string key;
  Result<std::string> read(const CallScope& scope) const;
};
struct OptionalPathArg {
  using value_type = std::optional<std::string>;
  std::string key;
  Result<std::optional<std::string>> read(const CallScope& scope) const;
};
struct PathListArg {
  using value_type = std::vector<std::string>;
  std::string key;
  Result<std::vector<std::string>> read(const CallScope& scope) const;
};
inline PathArg path_arg(std::string key) { return {std::move(key)}; }
inline OptionalPathArg optional_path_arg(std::string key) { return {std::move(key)}; }
inline PathListArg path_list_arg(std::string key) { return {std::move(key)}; }

}  // namespace corvanta::shell::plugins
