/*
 * Gives the page a few facts about the system. The commands answer with fixed texts or ask the os
 * helpers, while the locale comes from environment variables and is turned from POSIX form into a
 * hyphenated tag.
 */
#include "shell/plugins/os.hpp"

#include "base/os_utils.hpp"
#include "base/process_env.hpp"

namespace corvanta::shell::plugins {

std::optional<std::string> locale_tag(std::string_view posix) {
  // language[_territory][.codeset][@modifier]
  auto end = posix.find_first_of(".@");
  // Without a '.' or '@' the end is npos and the whole text is kept; "de_DE.UTF-8@euro" is cut at
  // 5 and ends as "de-DE".
  std::string tag(posix.substr(0, end));
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

std::optional<std::string> current_locale() {
  // The first non-empty variable decides, even if it yields no tag: LC_ALL=C with LANG=en_US.UTF-8
  // gives nothing.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto value = process_env::get(name); value && !value->empty()) return locale_tag(*value);
  return std::nullopt;
}

Plugin os_plugin() {
  return {"os", [](PluginSetup& setup) {
            setup.command("platform", Runs::main, []() -> Answer { return ok("linux"); });
            setup.command("os_type", Runs::main, []() -> Answer { return ok("linux"); });
            setup.command("family", Runs::main, []() -> Answer { return ok("unix"); });
            setup.command("arch", Runs::main, []() -> Answer { return ok(std::string(os::architecture())); });
            setup.command("exe_extension", Runs::main, []() -> Answer { return ok(""); });
            setup.command("version", Runs::task, []() -> Answer { return ok(os::os_version()); });
            setup.command("hostname", Runs::main, []() -> Answer { return ok(os::host_name()); });
            setup.command("locale", Runs::main, []() -> Answer {
              auto tag = current_locale();
              return tag ? ok(*tag) : ok();
            });
          }};
}

}  // namespace corvanta::shell::plugins
