/*
 * Registers the page's two commands for leaving the application, which log the request and then
 * hand it to the AppHandle on the main thread.
 */
#include "shell/plugins/process.hpp"

#include <limits>

#include "base/log.hpp"

namespace corvanta::shell::plugins {

Plugin process_plugin() {
  return {"process", [](PluginSetup& setup) {
            // Captured by value, so the handler can name its command in an error long after this
            // setup call has returned.
            const auto exit_key = setup.key("exit");
            setup.command(
                "exit", Runs::main,
                [exit_key](std::reference_wrapper<AppHandle> app, std::optional<std::int64_t> code) -> Answer {
                  // A call without a code ends the application with 0.
                  std::int64_t value = code.value_or(0);
                  // The page may send 64 bits but exit takes an int: 2147483648 is refused here,
                  // where the cast would change it to another number.
                  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
                    return reject(invalid_args_text("code", exit_key, "the exit code does not fit"));
                  log::info("desktop::shell::plugins", "the web interface ends the application with code {}", value);
                  app.get().exit(static_cast<int>(value));
                  return ok();
                },
                shell::app(), optional_arg<std::int64_t>("code"));
            setup.command(
                "restart", Runs::main,
                [](std::reference_wrapper<AppHandle> app) -> Answer {
                  log::info("desktop::shell::plugins", "the web interface restarts the application");
                  app.get().restart();
                  return ok();
                },
                shell::app());
          }};
}

}  // namespace corvanta::shell::plugins
