/*
 * Answers the page's questions about the application with fixed values. The plugin keeps the
 * AppInfo in its setup function, and that function registers the handlers, each holding a copy of
 * the one text it returns. No handler changes anything, so the answers stay the same for the whole
 * run.
 */
#include "shell/plugins/app.hpp"

namespace corvanta::shell::plugins {

Plugin app_plugin(AppInfo info) {
  return {"app", [info = std::move(info)](PluginSetup& setup) {
            setup.command("name", Runs::main, [name = info.name]() -> Answer { return ok(name); });
            setup.command("version", Runs::main, [version = info.version]() -> Answer { return ok(version); });
            setup.command("identifier", Runs::main, [id = info.identifier]() -> Answer { return ok(id); });
            setup.command("shell_version", Runs::main, [v = info.shell_version]() -> Answer { return ok(v); });
            setup.command("bundle_type", Runs::main, []() -> Answer { return ok(); });
            setup.command("supports_multiple_windows", Runs::main, []() -> Answer { return ok(true); });
            // Application events (such as a mobile back button) do not occur on the desktop.
            setup.command("register_listener", Runs::main, [](std::string) -> Answer { return ok(); },
                          arg<std::string>("event"));
            // Takes the event name and drops it: register_listener stores nothing, so there is
            // nothing to undo, and the page's paired calls both succeed.
            setup.command("remove_listener", Runs::main, [](std::string) -> Answer { return ok(); },
                          arg<std::string>("event"));
          }};
}

}  // namespace corvanta::shell::plugins
