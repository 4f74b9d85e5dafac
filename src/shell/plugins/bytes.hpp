// Bytes on the bridge: the page and the plugins exchange binary data as standard base64 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanta::shell::plugins {

std::string to_base64(std::string_view bytes);
// Nothing when the text is no standard base64 (padding optional; whitespace is refused).
std::optional<std::string> from_base64(std::string_view text);

}  // namespace corvanta::shell::plugins
