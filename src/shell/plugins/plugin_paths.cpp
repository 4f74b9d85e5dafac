/*
 * Turns the path arguments of a plugin call into paths or texts and refuses a text with a control
 * character before a command body sees it. path_argument works on the raw JSON and joins the text
 * to the folder found by base_dir_of. The three readers serve the command table instead: they wrap
 * its standard argument readers and hand the text on unjoined.
 */
#include "shell/plugins/plugin_paths.hpp"

#include <algorithm>

#include "shell/command_table.hpp"

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;
using nlohmann::json;

Result<fs::path> base_dir_of(const json& args, const grants::PathVariables& variables) {
  if (!args.is_object()) return fs::path();
  auto options = args.find("options");
  if (options == args.end() || !options->is_object()) return fs::path();
  auto dir = options->find("baseDir");
  // A null baseDir counts as absent, so the call goes on without a base folder instead of failing.
  if (dir == options->end() || dir->is_null()) return fs::path();
  if (dir->is_string()) {
    const auto& name = dir->get_ref<const std::string&>();
    // "$HOME" is looked up as "HOME". A text without the dollar sign, an unknown name or a value
    // of another type falls through to the failure below.
    if (name.starts_with('$'))
      if (const fs::path* folder = variables.find(std::string_view(name).substr(1))) return *folder;
  }
  return failf("the base folder {} names no known folder", dir->dump());
}

Result<fs::path> path_argument(const json& args, std::string_view field, std::string_view command,
                               const grants::PathVariables& variables) {
  auto it = args.is_object() ? args.find(field) : args.end();
  if (it == args.end()) return fail(invalid_args_text(field, command, "the value is missing"));
  if (!it->is_string()) return fail(invalid_args_text(field, command, "expected a text, found " + describe_json_kind(*it)));
  const auto& text = it->get_ref<const std::string&>();
  if (has_control_character(text)) return fail(invalid_args_text(field, command, control_character_problem));
  fs::path base = CORVANTA_TRY(base_dir_of(args, variables));
  fs::path path(text);
  // The path operator lets an absolute text replace the base: "/data" with "notes/a" gives
  // "/data/notes/a", but with "/tmp/a" it gives "/tmp/a".
  return base.empty() ? path : base / path;
}

Result<std::string> PathArg::read(const CallScope& scope) const {
  auto text = RequiredArg<std::string>{key}.read(scope);
  if (text && has_control_character(*text))
    return fail(invalid_args_text(key, scope.call.command, control_character_problem));
  return text;
}

Result<std::optional<std::string>> OptionalPathArg::read(const CallScope& scope) const {
  auto text = OptionalArg<std::string>{key}.read(scope);
  // Two layers are unwrapped first: a failed read and an absent argument both pass through
  // unchanged.
  if (text && *text && has_control_character(**text))
    return fail(invalid_args_text(key, scope.call.command, control_character_problem));
  return text;
}

Result<std::vector<std::string>> PathListArg::read(const CallScope& scope) const {
  auto list = RequiredArg<std::vector<std::string>>{key}.read(scope);
  // One bad entry refuses the whole list; an empty list passes.
  if (list && std::ranges::any_of(*list, [](const std::string& p) { return has_control_character(p); }))
    return fail(invalid_args_text(key, scope.call.command, control_character_problem));
  return list;
}

}  // namespace corvanta::shell::plugins
