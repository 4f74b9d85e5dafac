// The program's one repair of bytes that should be UTF-8 text (paths, file names, process output,
// answers of servers, the window's pages): each maximal invalid sequence becomes one U+FFFD, as
// the Unicode standard recommends; valid text, NUL bytes included, comes back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace corvanta {

std::string utf8_lossy(std::string_view bytes);

}  // namespace corvanta
