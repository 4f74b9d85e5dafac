/*
 * Lets the page switch launch at login on and off and read its state. The three commands share one
 * XdgAutostart entry through a shared pointer and are registered as blocking commands.
 */
#include "shell/plugins/autostart.hpp"

#include "base/log.hpp"

namespace corvanta::shell::plugins {

Plugin autostart_plugin(platform::XdgAutostart entry) {
  return {"autostart", [entry = std::make_shared<platform::XdgAutostart>(std::move(entry))](PluginSetup& setup) {
            setup.blocking_command("enable", [entry]() -> Answer {
              // A failure leaves through reject with the error's own text, so the log line is
              // written only after a change that succeeded.
              if (auto done = entry->enable(); !done) return reject(done.error().message());
              log::info("desktop::shell::plugins::autostart", "launch at login switched on");
              return ok();
            });
            setup.blocking_command("disable", [entry]() -> Answer {
              if (auto done = entry->disable(); !done) return reject(done.error().message());
              log::info("desktop::shell::plugins::autostart", "launch at login switched off");
              return ok();
            });
            // Asked of the entry on each call; no state is cached here.
            setup.blocking_command("is_enabled", [entry]() -> Answer { return ok(entry->is_enabled()); });
          }};
}

}  // namespace corvanta::shell::plugins
