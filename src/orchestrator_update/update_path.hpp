// The path rules of everything an update names inside an install: a manifest's file paths and
// the entry names of a chunk's tar archive. Both are split the same way, so a path the manifest
// lists is the path that unpacking writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orchestrator_update/target_os.hpp"

namespace corvanta::orchestrator_update {

// The components of a relative path joined by "/", or nothing when it is no plain relative path.
// Splitting ignores repeated separators and interior "." components; on the Windows road "\"
// separates too. Refused: no component at all, a root or drive prefix, a leading "." component,
// a ".." anywhere, text that is not UTF-8. So "a//b" and "a/./b" give "a/b"; "./a", "a/../b",
// "/a" and "" give nothing.
std::optional<std::string> normalise_update_path(std::string_view path, TargetOs os);

// `text` between double quotes, with double quotes, backslashes and control characters escaped
// by a backslash ("\n", "\t", "\u{1b}" ...): how update errors show a path or a comment.
std::string quoted_text(std::string_view text);

}  // namespace corvanta::orchestrator_update
