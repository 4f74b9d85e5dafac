// The program's entry: panics into the log, the application context built on a thread of its
// own, the shell with its managed state, commands and hooks, and the event loop.
#include <memory>

#include "base/app_handle.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/process_env.hpp"
#include "desktop/entry.hpp"
#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/embedded.hpp"
#include "shell/native_commands.hpp"

using namespace corvanta;

int main() {
  panic::install_hook();

  auto context = desktop::build_context_or_exit<shell::AppContext>(
      [] { return shell::build_app_context(shell::embedded::assets()); });

  auto paths = AppPaths::xdg(context.config.identifier);
  log::init(log::Options{.file = log::FileOptions{.dir = paths.log}, .to_stdout = true});

  shell::ApplicationOptions options;
  options.automation = process_env::get("CORVANTA_AUTOMATION") == "1";
  options.paths = paths;
  shell::Application app(std::move(context), options);

  desktop::register_managed_state(app.handle());
  shell::add_native_commands(app.commands());

  int code = app.run();
  log::flush();
  return code;
}
