// Deep links (`corvanta-app://...`): the links the program was started with, and those that
// second launches hand over, which reach the page as the event "deep-link://new-url" (a list of
// URLs) and become the current links.
//   get_current -> [url] | null
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutexed.hpp"
#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

inline constexpr std::string_view new_deep_link_event = "deep-link://new-url";

// The arguments that are links of one of the schemes (compared without letter case).
std::vector<std::string> deep_links_in(const std::vector<std::string>& arguments, const std::vector<std::string>& schemes);

// The schemes of the deep-link plugin's settings ({"desktop": {"schemes": [...]}}).
std::vector<std::string> deep_link_schemes(std::string_view settings_json);

// A link as a log line may show it: without its query and fragment, where a sign-in's `code`
// and `state` travel.
std::string link_for_log(std::string_view link);

Plugin deep_link_plugin(std::vector<std::string> schemes);

}  // namespace corvanta::shell::plugins
