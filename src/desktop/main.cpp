// The program's entry: panics into the log, the default credential store, the application
// context built on a thread of its own, the shell with its plugins, managed state, hooks and
// commands, and the event loop.
#include <gtk/gtk.h>
#include <malloc.h>

#include <memory>

#include "base/app_handle.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/process_env.hpp"
#include "build_settings.hpp"
#include "desktop/entry.hpp"
#include "desktop/first_launch.hpp"
#include "desktop/live_services.hpp"
#include "desktop/shell_glue.hpp"
#include "keys/keyring_store.hpp"
#include "keys/secret_clipboard.hpp"
#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk_clipboard.hpp"
#include "shell/native_commands.hpp"
#include "shell/plugins/app.hpp"
#include "shell/plugins/attach.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/deep_link.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/dialog_stand_in.hpp"
#include "shell/plugins/event.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/http.hpp"
#include "shell/plugins/log.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/os.hpp"
#include "shell/plugins/path.hpp"
#include "shell/plugins/process.hpp"
#include "shell/plugins/store.hpp"
#include "shell/plugins/updater.hpp"

using namespace corvanta;

int main(int argc, char** argv) {
  // Two malloc arenas serve every thread: one per runtime thread would each stay resident.
  ::mallopt(M_ARENA_MAX, 2);
  panic::install_hook();
  // Before any logger exists: a failure is kept and logged once the logger is there.
  desktop::install_live_keychain();

  auto context = desktop::build_context_or_exit<shell::AppContext>(
      [] { return shell::build_app_context(shell::embedded::assets()); });

  auto paths = AppPaths::xdg(context.config.identifier);
  log::init(log::Options{.file = log::FileOptions{.dir = paths.log}, .to_stdout = true});
  keys::keyring_store::log_init_failure();
  // A development build takes outside addresses (and an extra CA bundle) from the environment.
  if (auto overrides = shell::apply_environment_overrides(context, build::allow_env_overrides, process_env::get);
      !overrides)
    log::error("desktop", "could not apply the environment's settings: {}", overrides.error().message());

  // Without a display there is no application to build.
  if (!gtk_init_check(nullptr, nullptr))
    desktop::fatal_startup_error("error while building the application: cannot open display");

  shell::ApplicationOptions options;
  options.automation = process_env::get("CORVANTA_AUTOMATION") == "1";
  options.paths = paths;
  // Deep links arrive as arguments; a second launch hands its own to this instance.
  options.arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  shell::Application app(std::move(context), options);
  // Copied keys go to the desktop's clipboard.
  (void)keys::set_system_clipboard(shell::GtkSecretClipboard::shared());
  const auto& config = app.context().config;

  // Single instance first, then the plugins (the shell core's areas, then the plugins in their
  // fixed order), the managed state, the hooks and the commands.
  desktop::LiveDesktop live(app, desktop::live_services());
  namespace plugins = shell::plugins;
  plugins::PluginHost host(plugins::access_control_for(app, app.handle()), app.handle());
  host.add(plugins::event_plugin());
  host.add(plugins::path_plugin());
  host.add(plugins::app_plugin(
      {config.product_name, app.context().package.version, config.identifier, plugins::web_engine_version()}));
  host.add(plugins::resources_plugin());
  auto opener = plugins::system_opener();
  host.add(plugins::opener_plugin(opener));
  host.add(plugins::notification_plugin(plugins::desktop_notifier(config.product_name)));
  {
    auto section = config.plugins.find("updater");
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    host.add(plugins::updater_plugin(plugins::updater_settings_of_run(
        section == config.plugins.end() ? std::string_view("{}") : std::string_view(section->second),
        app.context().package.version, executable, build::allow_env_overrides, process_env::get)));
  }
  // Under automation a test may answer the open and save dialogs itself.
  host.add(plugins::dialog_plugin(plugins::dialogs_for_run(options.automation, process_env::get("CORVANTA_DIALOG_ANSWERS"))));
  auto deep_links = config.plugins.find("deep-link");
  host.add(plugins::deep_link_plugin(
      deep_links == config.plugins.end() ? std::vector<std::string>{} : plugins::deep_link_schemes(deep_links->second)));
  host.add(plugins::fs_plugin());
  host.add(plugins::os_plugin());
  host.add(plugins::shell_plugin(opener));
  host.add(plugins::store_plugin());
  host.add(plugins::http_plugin());
  host.add(plugins::process_plugin());
  host.add(plugins::log_plugin());
  host.add(plugins::autostart_plugin(desktop::launch_at_login_manager()));
  plugins::attach(host, app);
  // One instance: a second launch hands its arguments (deep links) over to this one, which comes
  // forward.
  app.on_second_launch([&app](AppHandle&) {
    if (auto shown = app.show_and_focus_main_window(); !shown)
      log::error("desktop", "Failed to get main window");
  });

  desktop::register_managed_state(app.handle());
  app.handle().manage(std::make_shared<platform::XdgAutostart>(desktop::launch_at_login_manager()));
  live.attach();
  shell::add_native_commands(app.commands());
  desktop::add_desktop_commands(app.commands());

  int code = app.run();
  log::flush();
  return code;
}
