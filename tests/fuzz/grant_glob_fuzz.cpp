// The grants' glob matcher. Input: pattern, NUL, text. A wildcard stretch matches exactly as a
// plain reference matcher does; a path glob matches nothing outside its literal folder (the
// components before its first wildcard), and without `**` only texts of as many components.
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "shell/grants/glob.hpp"

using namespace corvanta::shell::grants;

namespace {

// `*` any run, `?` one character: the textbook dynamic programme.
bool reference_wildcard(std::string_view p, std::string_view t, bool question_mark) {
  std::vector<char> row(t.size() + 1, 0), next(t.size() + 1, 0);
  row[0] = 1;
  for (std::size_t j = 1; j <= t.size(); ++j) row[j] = 0;
  for (char pc : p) {
    next.assign(t.size() + 1, 0);
    if (pc == '*') {
      char seen = 0;
      for (std::size_t j = 0; j <= t.size(); ++j) next[j] = seen = char(seen | row[j]);
    } else {
      for (std::size_t j = 1; j <= t.size(); ++j)
        next[j] = row[j - 1] && ((pc == '?' && question_mark) || pc == t[j - 1]);
    }
    row.swap(next);
  }
  return row[t.size()];
}

std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto slash = text.find('/', start);
    out.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [pattern, text] = corvanta::fuzz::split_at_nul(corvanta::fuzz::text_of(data, size));
  if (pattern.size() <= 64 && text.size() <= 64)
    for (bool q : {true, false})
      FUZZ_CHECK(wildcard_matches(pattern, text, q) == reference_wildcard(pattern, text, q),
                 "a wildcard stretch matches as the reference matcher does");

  auto glob = Glob::compile(pattern);
  if (!glob || !glob->matches(text)) return 0;
  auto p = components(pattern);
  auto t = components(text);
  bool any_depth = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == "**") {
      any_depth = true;
      break;
    }
    if (p[i].find_first_of("*?") != std::string_view::npos) continue;
    FUZZ_CHECK(i < t.size() && t[i] == p[i], "a literal component of the pattern stands in every match");
  }
  if (!any_depth) FUZZ_CHECK(t.size() == p.size(), "without ** a match has as many components as the pattern");
  return 0;
}
