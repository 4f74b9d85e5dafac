/*
 * Parses, prints and orders semantic versions. Parsing cuts the text from the right, build
 * metadata first and then the pre-release, which leaves the three core numbers; each dot-separated
 * piece is validated before it is stored. Comparison relies on that validation, since numeric
 * parts without leading zeros can be ordered by length. Texts that don't parse still get an order
 * from compare_versions.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace corvanta {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<std::uint64_t> number(std::string_view whole, std::string_view part, const char* what) {
  if (!all_digits(part)) return failf("\"{}\" is no semantic version: the {} is not a number", whole, what);
  if (part.size() > 1 && part[0] == '0')
    return failf("\"{}\" is no semantic version: the {} has a leading zero", whole, what);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars reports a value beyond 64 bits: 18446744073709551615 passes, one more is refused.
  if (ec != std::errc{} || end != part.data() + part.size())
    return failf("\"{}\" is no semantic version: the {} is too large", whole, what);
  return value;
}

// Keeps empty pieces, so that the callers' checks can refuse them: "1..2" gives "1", "" and "2",
// and an empty text gives one empty piece.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    // An empty result marks the first part; this works because parsed parts are never empty.
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

// Works on the digits as text, so numbers of any length compare without overflow: 9 is below 10 by
// length, 19 below 21 by characters. A numeric part ranks below a non-numeric one.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  std::string_view rest = text;
  SemVer v;
  // The plus is cut first because build metadata may contain a dash: in 1.0.0+a-b the dash must
  // not start a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split_dots(rest.substr(plus + 1))) {
      if (!identifier_chars(id)) return failf("\"{}\" is no semantic version: bad build metadata", text);
      v.build.emplace_back(id);
    }
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split_dots(rest.substr(dash + 1))) {
      if (!identifier_chars(id)) return failf("\"{}\" is no semantic version: bad pre-release", text);
      if (all_digits(id) && id.size() > 1 && id[0] == '0')
        return failf("\"{}\" is no semantic version: a numeric pre-release part has a leading zero", text);
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split_dots(rest);
  if (core.size() != 3) return failf("\"{}\" is no semantic version: expected MAJOR.MINOR.PATCH", text);
  v.major = CORVANTA_TRY(number(text, core[0], "major version"));
  v.minor = CORVANTA_TRY(number(text, core[1], "minor version"));
  v.patch = CORVANTA_TRY(number(text, core[2], "patch version"));
  return v;
}

std::string SemVer::to_string() const {
  auto out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + join(pre);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases: 1.0.0 is greater than 1.0.0-rc.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  // The shared parts are equal here, so the longer list wins: alpha.1 is above alpha. Build
  // metadata is not compared, so 1.0.0+a and 1.0.0+b come out equal.
  return a.pre.size() <=> b.pre.size();
}

bool is_semver(std::string_view text) { return SemVer::parse(text).has_value(); }

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  auto va = SemVer::parse(a);
  auto vb = SemVer::parse(b);
  if (va && vb) return *va <=> *vb;
  // A text that parses ranks above one that doesn't. Two that don't are compared as plain text,
  // which puts v10 below v9.
  if (va.has_value() != vb.has_value()) return va ? std::strong_ordering::greater : std::strong_ordering::less;
  return a.compare(b) <=> 0;
}

}  // namespace corvanta
