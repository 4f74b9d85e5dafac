// The env-file: the text format of the orchestrator settings file. Each line holds a name, "="
// and a value; values may be bare, single-quoted or double-quoted with escapes. The file has two
// writers, and the one reader here reads both:
//   - `EnvFile::write`: names in byte order, each value quoted only where it needs to be;
//   - `serialise_settings_map`: the settings-map builder's form, names upper-cased, values
//     double-quoted, in the map's own order.
// Neither writer lets a name or a value add a line: values are escaped, and a name that would not
// read back as the same single line is refused with an error instead of being written.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/result.hpp"

namespace corvanta::orchestrator {

// Setting name to value, in no particular order: what the orchestrator receives as environment.
using SettingsMap = std::unordered_map<std::string, std::string>;

// A failed read or write of an env-file is an Error whose code() is the cause: the I/O error,
// or `std::errc::invalid_argument` for an entry that cannot be written.

class EnvFile {
 public:
  // Names in the byte order of their UTF-8 form: digits, then upper-case letters, then "_",
  // then lower-case letters.
  using Entries = std::map<std::string, std::string>;

  // An env-file at `path` holding `entries`; nothing is read or written.
  explicit EnvFile(std::filesystem::path path, Entries entries = {});

  // Reads and parses the whole file. Lines that cannot be read are skipped; the last of several
  // lines with the same name wins. Fails only when the file cannot be read:
  // "unable to open file at {path}: {cause}".
  static Result<EnvFile> read(std::filesystem::path path);

  // Inserts the entry, replacing any value under the same name (memory only).
  EnvFile& update(std::string name, std::string value);

  // Replaces the whole file with every entry, in name order, one line each (temporary name,
  // then renamed into place). Fails with "unable to write file at {path}: {cause}" when the file
  // cannot be written, or when a name would not read back as written (it contains "=" or a line
  // break, begins with "#" or white space, or is not UTF-8) or a value is not UTF-8; the file is
  // then left as it was. The entries in memory never change.
  Status write() const;

  const std::filesystem::path& path() const { return path_; }
  const Entries& entries() const { return entries_; }

  // The file's text as `write` would write it.
  static Result<std::string> render(const Entries& entries);
  // The entries of a whole text, as `read` parses a file's bytes.
  static Entries parse(std::string_view text);

 private:
  std::filesystem::path path_;
  Entries entries_;
};

// The reading of one line (without its line feed): the (name, value) pair, or nothing for a line
// that is skipped (not UTF-8, blank, a comment, no "=", or a bad escape in a double-quoted stretch).
std::optional<std::pair<std::string, std::string>> parse_line(std::string_view line);

// Replaces the content of the file at `path` with `text` as `EnvFile::write` does (temporary name
// renamed into place; a link keeps pointing at its target, the file keeps its permission bits).
// Fails with "unable to write file at {path}: {cause}".
Status write_env_text(const std::filesystem::path& path, std::string_view text);

// The settings-map form of the file: every entry as NAME="value" with the name upper-cased and
// the value double-quoted (an empty value writes nothing after the "="), in the map's order, with
// no line feed after the last line. A name holding a space, "#", a double quote or an apostrophe
// fails with "Syntax error"; one that would not read back as its own line ("=", a line break,
// leading white space, not UTF-8), or a value that is not UTF-8, fails with a text that says why.
Result<std::string> serialise_settings_map(const SettingsMap& settings);

}  // namespace corvanta::orchestrator
