#include "orchestrator/env_file.hpp"

#include "base/os_utils.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <memory>

#include "base/fs_util.hpp"
#include "base/unicode.hpp"

namespace corvanta::orchestrator {
namespace fs = std::filesystem;

namespace {

using unicode::append_utf8;
using unicode::is_control;
using unicode::is_format_or_private_use;
using unicode::is_white_space;
using unicode::next_code_point;

// ---- Unicode ---------------------------------------------------------------------------------

bool valid_utf8(std::string_view s) { return os::is_valid_utf8(s); }

// The code point that starts at `i` of text already known to be UTF-8.
char32_t code_point_at(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  next_code_point(s, i, cp);
  return cp;
}

// Removes White_Space from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    char32_t cp = 0;
    next_code_point(s, next, cp);
    if (!is_white_space(cp)) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(code_point_at(s, start))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Full Unicode upper-casing (root locale).
std::string to_upper(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  struct Closer {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  static const std::unique_ptr<UCaseMap, Closer> root = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, Closer>(ucasemap_open("", 0, &status));
  }();
  if (!root) return std::string(s);
  std::string out(s.size() * 3 + 4, '\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToUpper(root.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                     static_cast<int32_t>(s.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(s);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
}

// ---- Reading ---------------------------------------------------------------------------------

// Reads the hexadecimal number of a \u{...} escape: an optional "+", then at least one digit.
std::optional<char32_t> parse_scalar(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  bool too_big = false;
  for (char c : digits) {
    std::uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::nullopt;
    if (!too_big) value = value * 16 + d;
    if (value > 0x10FFFF) too_big = true;
  }
  if (too_big || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Decodes the escape whose backslash stands right before `pos`, appending what it yields.
// Answers the position after the escape, or nothing for an escape that drops the line.
std::optional<std::size_t> unescape(std::string_view raw, std::size_t pos, std::string& out) {
  if (pos >= raw.size()) return std::nullopt;
  char c = raw[pos];
  switch (c) {
    case ' ': case '"': case '$': case '\'': case '\\': case '`': out += c; return pos + 1;
    case 'a': out += '\a'; return pos + 1;
    case 'b': out += '\b'; return pos + 1;
    case 't': out += '\t'; return pos + 1;
    case 'n': out += '\n'; return pos + 1;
    case 'v': out += '\v'; return pos + 1;
    case 'f': out += '\f'; return pos + 1;
    case 'r': out += '\r'; return pos + 1;
    case 'e': case 'E': out += '\x1b'; return pos + 1;
    case 'u': {
      if (pos + 1 >= raw.size() || raw[pos + 1] != '{') return std::nullopt;
      std::size_t start = pos + 2;
      std::size_t close = raw.find('}', start);
      std::string_view digits = raw.substr(start, close == std::string_view::npos ? std::string_view::npos : close - start);
      auto cp = parse_scalar(digits);
      if (!cp) return std::nullopt;
      append_utf8(out, *cp);
      return close == std::string_view::npos ? raw.size() : close + 1;
    }
    default: return std::nullopt;
  }
}

// Decodes a raw value: unquoted, single-quoted and double-quoted stretches may alternate; a value
// that ends inside quotes keeps what was decoded.
std::optional<std::string> decode_value(std::string_view raw) {
  enum class Mode { unquoted, single, dbl };
  Mode mode = Mode::unquoted;
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    switch (mode) {
      case Mode::unquoted:
        if (c == '"') mode = Mode::dbl;
        else if (c == '\'') mode = Mode::single;
        else out += c;
        ++i;
        break;
      case Mode::single:
        if (c == '\'') mode = Mode::unquoted;
        else out += c;
        ++i;
        break;
      case Mode::dbl:
        if (c == '"') {
          mode = Mode::unquoted;
          ++i;
        } else if (c == '\\') {
          auto next = unescape(raw, i + 1, out);
          if (!next) return std::nullopt;
          i = *next;
        } else {
          out += c;
          ++i;
        }
        break;
    }
  }
  return out;
}

// ---- Writing ---------------------------------------------------------------------------------

// Characters that a double-quoted value writes as \u{...} when no letter escape fits.
bool needs_code_escape(char32_t c) { return is_control(c) || (is_white_space(c) && c != ' ') || is_format_or_private_use(c); }

// Appends UTF-8 text in the double-quoted form, without the quotes. Bytes that are not UTF-8 are
// shown as U+FFFD (only error texts ask for that).
void append_escaped(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    char32_t cp = 0;
    if (!next_code_point(s, i, cp)) {
      out += "\xEF\xBF\xBD";
      i = start + 1;
      continue;
    }
    switch (cp) {
      case 0x07: out += "\\a"; continue;
      case 0x08: out += "\\b"; continue;
      case 0x09: out += "\\t"; continue;
      case 0x0A: out += "\\n"; continue;
      case 0x0B: out += "\\v"; continue;
      case 0x0C: out += "\\f"; continue;
      case 0x0D: out += "\\r"; continue;
      case 0x1B: out += "\\e"; continue;
      case '"': case '$': case '\\': case '`':
        out += '\\';
        out += static_cast<char>(cp);
        continue;
      default: break;
    }
    if (needs_code_escape(cp)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    else out.append(s.substr(start, i - start));
  }
}

// A name or value as it appears in an error text: quoted and escaped, so it stays on one line.
std::string shown(std::string_view s) {
  std::string out = "\"";
  append_escaped(out, s);
  out += '"';
  return out;
}

// Why a name would not read back as the same single line, or nothing when it would. Every name
// that the reader yields passes, so a file that was read can always be written again.
std::optional<std::string_view> name_fault(std::string_view name) {
  if (!valid_utf8(name)) return "is not valid UTF-8";
  if (name.find('=') != std::string_view::npos) return "contains \"=\"";
  if (name.find('\n') != std::string_view::npos) return "contains a line break";
  if (!name.empty() && name.front() == '#') return "begins with \"#\"";
  if (!name.empty() && is_white_space(code_point_at(name, 0))) return "begins with white space";
  return std::nullopt;
}

enum class Form { bare, single, dbl };

Form value_form(std::string_view value) {
  bool single = false;
  std::size_t i = 0;
  while (i < value.size()) {
    char32_t cp = 0;
    next_code_point(value, i, cp);
    if (cp == '\'' || cp == '\\' || needs_code_escape(cp)) return Form::dbl;
    if (cp == ' ' || cp == '"') single = true;
  }
  return single ? Form::single : Form::bare;
}

Error refused(std::string message) {
  return Error(std::move(message), std::make_error_code(std::errc::invalid_argument));
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_line(std::string_view line) {
  if (!valid_utf8(line)) return std::nullopt;
  std::string_view text = trim_white_space(line);
  if (text.empty() || text.front() == '#') return std::nullopt;
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto value = decode_value(text.substr(eq + 1));
  if (!value) return std::nullopt;
  return std::pair{std::string(text.substr(0, eq)), std::move(*value)};
}

EnvFile::EnvFile(fs::path path, Entries entries) : path_(std::move(path)), entries_(std::move(entries)) {}

EnvFile::Entries EnvFile::parse(std::string_view text) {
  Entries entries;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto pair = parse_line(line)) entries.insert_or_assign(std::move(pair->first), std::move(pair->second));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return entries;
}

Result<EnvFile> EnvFile::read(fs::path path) {
  auto bytes = fs_util::read_file(path);
  if (!bytes)
    return std::unexpected(
        Error(fmt::format("unable to open file at {}: {}", path.string(), bytes.error().message()), bytes.error().code()));
  auto entries = parse(*bytes);
  return EnvFile(std::move(path), std::move(entries));
}

EnvFile& EnvFile::update(std::string name, std::string value) {
  entries_.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

Result<std::string> EnvFile::render(const Entries& entries) {
  std::string out;
  for (const auto& [name, value] : entries) {
    if (auto fault = name_fault(name)) return std::unexpected(refused(fmt::format("the setting name {} {}", shown(name), *fault)));
    if (!valid_utf8(value)) return std::unexpected(refused(fmt::format("the value of the setting {} is not valid UTF-8", shown(name))));
    out += name;
    out += '=';
    switch (value_form(value)) {
      case Form::bare: out += value; break;
      case Form::single:
        out += '\'';
        out += value;
        out += '\'';
        break;
      case Form::dbl:
        out += '"';
        append_escaped(out, value);
        out += '"';
        break;
    }
    out += '\n';
  }
  return out;
}

Status EnvFile::write() const {
  auto text = render(entries_);
  if (!text)
    return std::unexpected(Error(fmt::format("unable to write file at {}: {}", path_.string(), text.error().message()), text.error().code()));
  return write_env_text(path_, *text);
}

Status write_env_text(const fs::path& path, std::string_view text) {
  // Replace the content, not the file: a link keeps pointing at its target, and the file keeps
  // its permission bits.
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    auto resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  std::optional<fs::perms> mode;
  if (auto st = fs::status(target, ec); !ec && fs::is_regular_file(st)) mode = st.permissions() & fs::perms::mask;

  auto written = fs_util::write_atomic(target, text, mode);
  if (!written)
    return std::unexpected(Error(fmt::format("unable to write file at {}: {}", path.string(), written.error().message()), written.error().code()));
  return {};
}

Result<std::string> serialise_settings_map(const SettingsMap& settings) {
  std::string out;
  for (const auto& [name, value] : settings) {
    if (name.find_first_of(" #\"'") != std::string::npos) return fail("Syntax error");
    if (auto fault = name_fault(name)) return failf("Syntax error: the setting name {} {}", shown(name), *fault);
    if (!valid_utf8(value)) return failf("Syntax error: the value of the setting {} is not valid UTF-8", shown(name));
    out += to_upper(name);
    out += '=';
    if (!value.empty()) {
      out += '"';
      for (char c : value) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '$': out += "\\$"; break;
          case '\\': out += "\\\\"; break;
          case '\n': out += "\\n"; break;
          // A carriage return counts as a line break to many readers; the escape keeps the
          // entry on its own line for all of them.
          case '\r': out += "\\r"; break;
          default: out += c;
        }
      }
      out += '"';
    }
    out += '\n';
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace corvanta::orchestrator
