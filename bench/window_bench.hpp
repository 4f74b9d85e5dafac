// The real-window cases' fixtures driven by hand in a benchmark: a fixture class with a public
// `prepare()` (an error text, or empty) is set up once for every repetition of the program.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "../tests/ui_e2e/real_window.hpp"

namespace corvanta::testing {

// The prepared window, or null (after printing why, with the program's log) when it could not be.
template <class Window>
Window* prepared_window() {
  static std::optional<Window> window;
  static std::string failure;
  if (!window) {
    window.emplace();
    failure = window->prepare();
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n%s\n", failure.c_str(), log_file_text().c_str());
    return nullptr;
  }
  return &*window;
}

}  // namespace corvanta::testing
