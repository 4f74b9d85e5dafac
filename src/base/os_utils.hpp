// Small operating-system helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvanta::os {

// The process variable named `name` in upper case, else in lower case (the caller's own
// letter case is not tried unless it is one of the two). Values that are not valid UTF-8
// count as unset.
std::optional<std::string> get_envvar_case_insensitive(std::string_view name);

// Whether a byte string is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// A fresh random version-4 UUID, 36 characters, lower-case hexadecimal, hyphenated 8-4-4-4-12.
std::string new_uuid_v4();

// Reads a UUID text: 32 hexadecimal digits, hyphenated 8-4-4-4-12 or without hyphens, either
// letter case, optionally between braces or after "urn:uuid:". Answers the 36-character
// lower-case hyphenated form; the error describes the fault ("invalid length: ...",
// "invalid character ...", "invalid group ...").
Result<std::string> parse_uuid(std::string_view text);

// The distribution's version from os-release (VERSION_ID), else the kernel release.
std::string os_version();

// This machine's host name, or "" when it cannot be read.
std::string host_name();

// The processor architecture this program was built for: "x86_64", "aarch64", "x86", "arm",
// "riscv64" or "unknown".
std::string_view architecture();

}  // namespace corvanta::os
