// Path arguments of plugin commands, read the way the grant check reads them: a text joined to
// the folder that `options.baseDir` names ("$APPLOCALDATA", "$HOME", ...) when it names one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/grants/glob.hpp"

namespace corvanta::shell::plugins {

// The folder of `options.baseDir`; empty when the call names none. Fails for a name that is no
// known folder variable.
Result<std::filesystem::path> base_dir_of(const nlohmann::json& args, const grants::PathVariables& variables);

// The path in the text argument `field`, joined to the base folder. Fails when the argument is
// missing or no text ("invalid args `{field}` for command `{command}`: ...").
Result<std::filesystem::path> path_argument(const nlohmann::json& args, std::string_view field, std::string_view command,
                                            const grants::PathVariables& variables);

}  // namespace corvanta::shell::plugins
