/*
 * Turns a relative path into one spelling, components joined by "/", or refuses it, and renders
 * text for messages with quotes and control characters made visible. The path check first rejects
 * empty input, roots and drive prefixes, then walks the components once and builds the result from
 * those it keeps. Neither function touches the file system or keeps state.
 */
#include "orchestrator_update/update_path.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/os_utils.hpp"

namespace corvanta::orchestrator_update {

std::optional<std::string> normalise_update_path(std::string_view path, TargetOs os) {
  const bool windows = os == TargetOs::Windows;
  if (!os::is_valid_utf8(path)) return std::nullopt;
  auto separates = [windows](char c) { return c == '/' || (windows && c == '\\'); };
  if (path.empty() || separates(path.front())) return std::nullopt;  // empty, or a root
  if (windows && path.size() >= 2 && path[1] == ':') return std::nullopt;  // a drive prefix ("C:")

  std::string joined;
  bool first = true;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = begin;
    while (end < path.size() && !separates(path[end])) ++end;
    const auto component = path.substr(begin, end - begin);
    begin = end + 1;
    if (component.empty()) continue;
    if (component == ".") {
      // Until a component is accepted first stays true, so "./a" is refused here, while the "." in
      // "a/./b" is skipped.
      if (first) return std::nullopt;
      continue;
    }
    // A NUL would cut the name short when the file is created: two names, one file.
    if (component == ".." || component.find('\0') != std::string_view::npos) return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += component;
    first = false;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace corvanta::orchestrator_update
