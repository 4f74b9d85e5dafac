/*
 * Does path arithmetic on plain text and offers it as commands. In the path namespace the
 * functions build on each other: join ends in normalize, extname starts from basename, and
 * basename and dirname first drop trailing slashes. Thin wrappers turn the results into answers.
 * Two commands need more than their arguments: resolve_directory looks up a folder variable in the
 * host's access control, and resolve starts at the process's working folder.
 */
#include "shell/plugins/path.hpp"

#include <filesystem>
#include <system_error>

#include "shell/plugins/plugin_paths.hpp"

namespace corvanta::shell::plugins::path {
namespace fs = std::filesystem;

std::string normalize(std::string_view text) {
  if (text.empty()) return ".";
  // lexically_normal keeps a final slash: "a/b/../" becomes "a/", which the loop cuts to "a". The
  // size test spares the root.
  std::string out = fs::path(text).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // A part with a leading slash does not start over here: "/a" and "/b" give "/a//b", which
    // normalize turns into "/a/b".
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += part;
  }
  return normalize(joined);
}

namespace {
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text;
}
}  // namespace

std::string basename(std::string_view text, std::string_view ext) {
  text = without_trailing_slashes(text);
  if (text == "/") return "";
  auto slash = text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  // The size test keeps a name that is nothing but the extension: ".txt" with ext ".txt" stays
  // ".txt".
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

std::string dirname(std::string_view text) {
  text = without_trailing_slashes(text);
  auto slash = text.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/a" the text before the slash is empty, so the root has to be named explicitly.
  if (slash == 0) return "/";
  return std::string(without_trailing_slashes(text.substr(0, slash)));
}

std::string extname(std::string_view text) {
  std::string name = basename(text);
  auto dot = name.rfind('.');
  // A dot at the front belongs to the name: ".bashrc" has no extension, while "a.tar.gz" gives
  // ".gz".
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

}  // namespace corvanta::shell::plugins::path

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;

namespace {

Answer resolve_directory(const PluginHost& host, std::string_view key, const std::string& directory,
                         const std::optional<std::string>& sub) {
  // A text without the leading '$' leaves the pointer null and is refused just like an unknown
  // variable.
  const fs::path* folder =
      directory.starts_with('$') ? host.access().variables().find(std::string_view(directory).substr(1)) : nullptr;
  if (!folder) return reject(invalid_args_text("directory", key, "unknown folder " + directory));
  std::string base = folder->string();
  return ok(sub && !sub->empty() ? path::join({base, *sub}) : path::normalize(base));
}

Answer basename(const std::string& p, const std::optional<std::string>& ext) { return ok(path::basename(p, ext.value_or(""))); }
Answer dirname(const std::string& p) { return ok(path::dirname(p)); }
Answer extname(const std::string& p) { return ok(path::extname(p)); }
Answer is_absolute(const std::string& p) { return ok(fs::path(p).is_absolute()); }
Answer normalize(const std::string& p) { return ok(path::normalize(p)); }
Answer join(const std::vector<std::string>& parts) { return ok(path::join(parts)); }

// Joined onto the working folder; an absolute part starts over.
Answer resolve(const std::vector<std::string>& parts) {
  std::error_code ec;
  fs::path out = fs::current_path(ec);
  // With the working folder /w, the parts "a", "/b" and "c" give "/b/c", whereas join would give
  // "a/b/c".
  for (const auto& part : parts)
    if (!part.empty()) out /= part;
  return ok(path::normalize(out.string()));
}

// These bodies share one signature, so a single loop can register them; basename stands apart
// because it also takes ext.
constexpr std::pair<const char*, Answer (*)(const std::string&)> kOnePathCommands[] = {
    {"dirname", dirname}, {"extname", extname}, {"is_absolute", is_absolute}, {"normalize", normalize}};

}  // namespace

Plugin path_plugin() {
  return {"path", [](PluginSetup& setup) {
            // The command outlives this setup object, which is local to PluginHost::add, so it
            // captures the host's address instead.
            const PluginHost* host = &setup.host();
            setup.command(
                "resolve_directory", Runs::main,
                [host, key = setup.key("resolve_directory")](std::string directory, std::optional<std::string> sub) {
                  return resolve_directory(*host, key, directory, sub);
                },
                arg<std::string>("directory"), optional_path_arg("path"));
            setup.command("basename", Runs::main, basename, path_arg("path"), optional_arg<std::string>("ext"));
            for (const auto& [name, body] : kOnePathCommands) setup.command(name, Runs::main, body, path_arg("path"));
            setup.command("join", Runs::main, join, path_list_arg("paths"));
            setup.command("resolve", Runs::main, resolve, path_list_arg("paths"));
          }};
}

}  // namespace corvanta::shell::plugins
