/*
 * Picks the deep links out of each launch's arguments and keeps the latest ones for the page. The
 * launch hook and the get_current command share one mutex-guarded list, which is empty until a
 * launch brings a link. A first start only stores its links for the page to fetch; a second launch
 * also emits them as an event.
 */
#include "shell/plugins/deep_link.hpp"

#include <algorithm>
#include <cctype>

#include "base/log.hpp"

namespace corvanta::shell::plugins {
using nlohmann::json;

namespace {
constexpr std::string_view log_target = "desktop::shell::plugins::deep_link";

bool starts_with_scheme(std::string_view argument, std::string_view scheme) {
  // Something must follow the colon: for the scheme "app", "app:" is refused and "app:x" goes on
  // to the comparison.
  if (argument.size() <= scheme.size() + 1 || argument[scheme.size()] != ':') return false;
  return std::ranges::equal(argument.substr(0, scheme.size()), scheme,
                            [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
}
}  // namespace

std::vector<std::string> deep_links_in(const std::vector<std::string>& arguments, const std::vector<std::string>& schemes) {
  std::vector<std::string> links;
  for (const auto& argument : arguments)
    if (std::ranges::any_of(schemes, [&](const std::string& s) { return !s.empty() && starts_with_scheme(argument, s); }))
      links.push_back(argument);
  return links;
}

std::string link_for_log(std::string_view link) { return std::string(link.substr(0, link.find_first_of("?#"))); }

std::vector<std::string> deep_link_schemes(std::string_view settings_json) {
  std::vector<std::string> schemes;
  // Parsing without exceptions: malformed text yields a discarded value, which is no object, so
  // the result is an empty list.
  json settings = json::parse(settings_json, nullptr, false);
  if (!settings.is_object()) return schemes;
  auto desktop = settings.find("desktop");
  if (desktop == settings.end() || !desktop->is_object()) return schemes;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& s : *list)
    if (s.is_string() && !s.get<std::string>().empty()) schemes.push_back(s.get<std::string>());
  return schemes;
}

Plugin deep_link_plugin(std::vector<std::string> schemes) {
  return {"deep-link", [schemes = std::move(schemes)](PluginSetup& setup) {
            auto current = std::make_shared<Mutexed<std::optional<std::vector<std::string>>>>();
            // The launch hook runs after this setup call, so it keeps the application's address,
            // not the reference to setup.
            AppHandle* app = &setup.host().app();
            setup.on_launch([schemes, current, app](const LaunchInfo& launch) {
              auto links = deep_links_in(launch.arguments, schemes);
              // A launch without links leaves the earlier ones current.
              if (links.empty()) return;
              // Stored before the event goes out, so a page that reacts to it by calling
              // get_current finds the new links.
              current->set(links);
              for (const auto& link : links)
                log::info(log_target, "deep link on a {}: {}", launch.second_launch ? "second launch" : "start",
                          link_for_log(link));
              if (launch.second_launch) app->emit(new_deep_link_event, links);
            });
            setup.command("get_current", Runs::main, [current]() -> Answer {
              auto links = current->get();
              return links ? ok(*links) : ok();
            });
          }};
}

}  // namespace corvanta::shell::plugins
