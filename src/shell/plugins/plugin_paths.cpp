#include "shell/plugins/plugin_paths.hpp"

#include "shell/command_table.hpp"

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;
using nlohmann::json;

Result<fs::path> base_dir_of(const json& args, const grants::PathVariables& variables) {
  if (!args.is_object()) return fs::path();
  auto options = args.find("options");
  if (options == args.end() || !options->is_object()) return fs::path();
  auto dir = options->find("baseDir");
  if (dir == options->end() || dir->is_null()) return fs::path();
  if (dir->is_string()) {
    const auto& name = dir->get_ref<const std::string&>();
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
  fs::path base = CORVANTA_TRY(base_dir_of(args, variables));
  fs::path path(it->get<std::string>());
  return base.empty() ? path : base / path;
}

}  // namespace corvanta::shell::plugins
