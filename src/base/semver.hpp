// Semantic versions: MAJOR.MINOR.PATCH with an optional pre-release ("-rc.1") and build
// metadata ("+linux.7"). Order follows the usual precedence: numbers first, a pre-release
// ranks below its release, pre-release identifiers compare numerically when both are numbers
// and as text otherwise, numbers below texts, and a shorter list below a longer one sharing
// its start. Build metadata never changes the order; equality compares it too, so two
// versions can rank equal without being the same version.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace corvanta {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty for a release
  std::vector<std::string> build;  // build metadata identifiers

  // Reads a version; the error names the text and what is wrong with it.
  static Result<SemVer> parse(std::string_view text);

  std::string to_string() const;

  // Precedence; build metadata is ignored.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  // Same numbers, same pre-release and same build metadata.
  friend bool operator==(const SemVer& a, const SemVer& b) = default;
};

// Whether the text is a semantic version.
bool is_semver(std::string_view text);

// Precedence of two version texts; an unreadable text ranks below every readable one and
// two unreadable ones compare as text.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace corvanta
