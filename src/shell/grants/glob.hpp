// Glob patterns over '/'-separated text (window labels, file-system paths): `*` and `?` match
// within one component, `**` (a whole component) matches any number of components. Wildcards
// also match names that begin with a dot. A path pattern may begin with a folder variable
// (`$HOME`, `$APPDATA`, ...), which stands for that folder taken literally.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"
#include "base/result.hpp"

namespace corvanta::shell::grants {

// Matches one stretch of text: `*` stands for any run of characters, and `?` for one character
// when `question_mark` is on (a literal `?` otherwise).
bool wildcard_matches(std::string_view pattern, std::string_view text, bool question_mark = true);

// The folders that path patterns and base folders name, by variable name without the `$`.
class PathVariables {
 public:
  PathVariables() = default;
  // $HOME, and the application's folders as the handle gives them: $APPCONFIG, $APPDATA,
  // $APPLOCALDATA, $APPCACHE, $APPLOG and $RESOURCE.
  static PathVariables from(const AppPaths& paths, const std::filesystem::path& home);

  void set(std::string name, const std::filesystem::path& folder);
  // Null when the name is unknown.
  const std::filesystem::path* find(std::string_view name) const;
  // The same folders with the links of their existing part resolved (for matching resolved
  // paths); nothing when no folder changes.
  std::optional<PathVariables> resolved() const;

 private:
  std::map<std::string, std::filesystem::path, std::less<>> folders_;
};

class Glob {
 public:
  // Fails for `**` inside a component and for the unsupported `[`, `]`, `{`, `}`.
  static Result<Glob> compile(std::string_view pattern);
  // As `compile`; a leading `$NAME` component is replaced by that folder (an unknown name fails).
  static Result<Glob> compile_path(std::string_view pattern, const PathVariables& variables);

  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  enum class Kind { literal, wildcard, any_depth };
  struct Part {
    Kind kind;
    std::string text;
  };
  static Result<std::vector<Part>> parse(std::string_view pattern, std::string_view source);
  static bool component_matches(const Part& part, std::string_view component);

  std::vector<Part> parts_;
  std::string source_;
};

// Whether a text holds a byte below 0x20 or DEL. No path holding one is ever admitted: the
// system calls would read it only up to a NUL byte.
bool has_control_character(std::string_view text);

// An absolute path in the form patterns are matched against: lexically normal (no `.` or `..`
// components) and without a trailing separator. Empty for a relative path and for one holding a
// control character.
std::string normal_path(const std::filesystem::path& path);

}  // namespace corvanta::shell::grants
