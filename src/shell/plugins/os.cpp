#include "shell/plugins/os.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <sstream>

#include "base/fs_util.hpp"
#include "base/process_env.hpp"

namespace corvanta::shell::plugins {

std::optional<std::string> locale_tag(std::string_view posix) {
  // language[_territory][.codeset][@modifier]
  auto end = posix.find_first_of(".@");
  std::string tag(posix.substr(0, end));
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

std::optional<std::string> current_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto value = process_env::get(name); value && !value->empty()) return locale_tag(*value);
  return std::nullopt;
}

std::string os_version() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = fs_util::read_file(file);
    if (!text) continue;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("VERSION_ID=")) continue;
      std::string value = line.substr(11);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      if (!value.empty()) return value;
    }
  }
  struct utsname u {};
  return ::uname(&u) == 0 ? std::string(u.release) : std::string();
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string_view architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv)
  return "riscv64";
#else
  return "unknown";
#endif
}

Plugin os_plugin() {
  return {"os", [](PluginSetup& setup) {
            setup.command("platform", Runs::main, []() -> Answer { return ok("linux"); });
            setup.command("os_type", Runs::main, []() -> Answer { return ok("linux"); });
            setup.command("family", Runs::main, []() -> Answer { return ok("unix"); });
            setup.command("arch", Runs::main, []() -> Answer { return ok(std::string(architecture())); });
            setup.command("exe_extension", Runs::main, []() -> Answer { return ok(""); });
            setup.command("version", Runs::task, []() -> Answer { return ok(os_version()); });
            setup.command("hostname", Runs::main, []() -> Answer { return ok(host_name()); });
            setup.command("locale", Runs::main, []() -> Answer {
              auto tag = current_locale();
              return tag ? ok(*tag) : ok();
            });
          }};
}

}  // namespace corvanta::shell::plugins
