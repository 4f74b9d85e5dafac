/*
 * Matches window labels and paths against patterns, component by component. A pattern is split at
 * '/' into literal, wildcard and any-depth parts; matches() splits the text the same way and walks
 * both lists, using wildcard_matches() inside a component. compile_path() puts a folder from
 * PathVariables in front of the parsed rest. matches() does not normalise its text, so a path must
 * go through normal_path() first, as the variable folders do.
 */
#include "shell/grants/glob.hpp"

#include <algorithm>

namespace corvanta::shell::grants {
namespace fs = std::filesystem;

namespace {

// The result has at least one element. "/a/b" gives "", "a", "b", so an absolute path and an
// absolute pattern both start with an empty component. The views point into `text`, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

// A leading dot needs no literal match.
bool wildcard_matches(std::string_view pattern, std::string_view text, bool question_mark) {
  // Remembers just the latest `*` and where its run ends. Pattern "a*c" on "abcc": the star first
  // takes nothing, then "b", and "c" matches at 2; text is left over, so the star takes "bc" and
  // the last "c" completes the match.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // A `*` in the pattern is kept out of this branch, or a `*` in the text would use it up as a
    // literal and "*x" would fail on "*ax".
    if (p < pattern.size() && pattern[p] != '*' && ((question_mark && pattern[p] == '?') || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

PathVariables PathVariables::from(const AppPaths& paths, const fs::path& home) {
  PathVariables v;
  v.set("HOME", home);
  v.set("APPCONFIG", paths.config);
  v.set("APPDATA", paths.data);
  v.set("APPLOCALDATA", paths.local_data);
  v.set("APPCACHE", paths.cache);
  v.set("APPLOG", paths.log);
  v.set("RESOURCE", paths.resources);
  return v;
}

void PathVariables::set(std::string name, const fs::path& folder) { folders_[std::move(name)] = folder; }

const fs::path* PathVariables::find(std::string_view name) const {
  auto it = folders_.find(name);
  return it == folders_.end() ? nullptr : &it->second;
}

// Relative folders and those that cannot be resolved keep their value. The comparison uses the
// normal form, so a mere trailing slash or "." does not count as a change.
std::optional<PathVariables> PathVariables::resolved() const {
  PathVariables out = *this;
  bool changed = false;
  for (auto& [name, folder] : out.folders_) {
    if (!folder.is_absolute()) continue;
    std::error_code ec;
    auto real = fs::weakly_canonical(folder, ec);
    if (ec || real.empty()) continue;
    std::string text = real.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text != normal_path(folder)) {
      folder = text;
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

bool has_control_character(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
  // negative and count as below 0x20.
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string normal_path(const fs::path& path) {
  if (!path.is_absolute() || has_control_character(path.native())) return {};
  // Works on the text alone, without touching the disk: "/a/./b/../c/" becomes "/a/c/" and then
  // "/a/c". The size test below keeps the root "/" from becoming empty.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// `source` is the full pattern for error messages, since `pattern` may be just the part after a
// folder variable.
Result<std::vector<Glob::Part>> Glob::parse(std::string_view pattern, std::string_view source) {
  std::vector<Part> parts;
  for (auto component : split(pattern)) {
    if (component == "**") {
      parts.push_back({Kind::any_depth, {}});
      continue;
    }
    if (component.find("**") != std::string_view::npos)
      return failf("invalid glob pattern `{}`: `**` must be a whole path component", source);
    if (auto bad = component.find_first_of("[]{}"); bad != std::string_view::npos)
      return failf("invalid glob pattern `{}`: unsupported character `{}`", source, component[bad]);
    bool wild = component.find_first_of("*?") != std::string_view::npos;
    parts.push_back({wild ? Kind::wildcard : Kind::literal, std::string(component)});
  }
  return parts;
}

Result<Glob> Glob::compile(std::string_view pattern) {
  Glob g;
  g.source_ = std::string(pattern);
  g.parts_ = CORVANTA_TRY(parse(pattern, pattern));
  return g;
}

Result<Glob> Glob::compile_path(std::string_view pattern, const PathVariables& variables) {
  if (!pattern.starts_with('$')) return compile(pattern);
  auto end = pattern.find('/');
  auto name = pattern.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  const fs::path* folder = variables.find(name);
  if (!folder) return failf("invalid path pattern `{}`: unknown variable `${}`", pattern, name);
  std::string base = normal_path(*folder);
  if (base.empty()) return failf("invalid path pattern `{}`: `${}` is not an absolute folder", pattern, name);

  // A root folder is split as empty text, giving one empty part. Splitting "/" would give two, and
  // "/x" would no longer match.
  Glob g;
  g.source_ = std::string(pattern);
  // The folder is taken literally, whatever characters its name holds.
  for (auto component : split(base == "/" ? std::string_view() : std::string_view(base)))
    g.parts_.push_back({Kind::literal, std::string(component)});
  if (end != std::string_view::npos) {
    auto rest = CORVANTA_TRY(parse(pattern.substr(end + 1), pattern));
    g.parts_.insert(g.parts_.end(), rest.begin(), rest.end());
  }
  return g;
}

bool Glob::component_matches(const Part& part, std::string_view component) {
  if (part.kind == Kind::literal) return part.text == component;
  return wildcard_matches(part.text, component);
}

bool Glob::matches(std::string_view text) const {
  auto components = split(text);
  // `**` stands to the components as `*` stands to the characters of one component.
  std::size_t p = 0, c = 0, star = std::string_view::npos, resume = 0;
  while (c < components.size()) {
    if (p < parts_.size() && parts_[p].kind != Kind::any_depth && component_matches(parts_[p], components[c])) {
      ++p;
      ++c;
    } else if (p < parts_.size() && parts_[p].kind == Kind::any_depth) {
      star = p++;
      resume = c;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      c = ++resume;
    } else {
      return false;
    }
  }
  while (p < parts_.size() && parts_[p].kind == Kind::any_depth) ++p;
  return p == parts_.size();
}

}  // namespace corvanta::shell::grants
