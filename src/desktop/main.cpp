// The program's entry: panics into the log, the default credential store, the application
// context built on a thread of its own, the shell with its managed state, hooks and commands,
// and the event loop.
#include <gtk/gtk.h>

#include <memory>

#include "base/app_handle.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/process_env.hpp"
#include "desktop/entry.hpp"
#include "desktop/first_launch.hpp"
#include "desktop/live_services.hpp"
#include "desktop/shell_glue.hpp"
#include "keys/keyring_store.hpp"
#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/embedded.hpp"
#include "shell/native_commands.hpp"

using namespace corvanta;

int main() {
  panic::install_hook();
  // Before any logger exists: a failure is kept and logged once the logger is there.
  keys::keyring_store::init();

  auto context = desktop::build_context_or_exit<shell::AppContext>(
      [] { return shell::build_app_context(shell::embedded::assets()); });

  auto paths = AppPaths::xdg(context.config.identifier);
  log::init(log::Options{.file = log::FileOptions{.dir = paths.log}, .to_stdout = true});
  keys::keyring_store::log_init_failure();

  // Without a display there is no application to build.
  if (!gtk_init_check(nullptr, nullptr))
    desktop::fatal_startup_error("error while building the application: cannot open display");

  shell::ApplicationOptions options;
  options.automation = process_env::get("CORVANTA_AUTOMATION") == "1";
  options.paths = paths;
  shell::Application app(std::move(context), options);

  // Single instance first, then the managed state, the hooks and the commands.
  desktop::LiveDesktop live(app, desktop::live_services());
  desktop::register_managed_state(app.handle());
  app.handle().manage(std::make_shared<platform::XdgAutostart>(desktop::launch_at_login_manager()));
  live.attach();
  shell::add_native_commands(app.commands());
  desktop::add_desktop_commands(app.commands());

  int code = app.run();
  log::flush();
  return code;
}
