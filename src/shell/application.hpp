// The desktop shell: a GTK application with the windows of the configuration, each a web view
// showing the embedded web interface, the asset scheme, the bridge of native commands and
// events, and the shared runtime. The entry builds one, registers managed state on its handle,
// its hooks and commands, and hands the main thread to `run`.
//
//   shell::Application app(std::move(context));
//   app.handle().manage(std::make_shared<KeyEvents>());
//   shell::add_native_commands(app.commands());
//   app.on_setup([](AppHandle& handle) { ... });
//   return app.run();
//
// Unless said otherwise, functions are called on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/result.hpp"
#include "shell/app_context.hpp"
#include "shell/call_router.hpp"
#include "shell/command_table.hpp"
#include "shell/launch_info.hpp"

namespace corvanta::shell {

class Window;

struct WindowEvent {
  enum class Kind { close_requested };
  Kind kind = Kind::close_requested;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

struct RunEvent {
  // exit_requested: the last way back to the application is gone (its main window was closed);
  // preventing it keeps the application running. exit: the event loop has ended; sent once.
  enum class Kind { exit_requested, exit };
  Kind kind = Kind::exit;
  int code = 0;
  bool exit_prevented = false;
  void prevent_exit() { exit_prevented = true; }
};

struct ApplicationOptions {
  // Let WebKitWebDriver drive the windows (the program sets it from CORVANTA_AUTOMATION=1).
  bool automation = false;
  // The application's folders; by default the XDG folders of the configured identifier.
  std::optional<AppPaths> paths;
  unsigned runtime_workers = 4;
  unsigned blocking_threads = 8;
  // The program's arguments (without its name); a second launch hands its own over.
  std::vector<std::string> arguments;
};

class Application {
 public:
  using SetupHook = std::function<void(AppHandle&)>;
  using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
  using RunEventHook = std::function<void(AppHandle&, RunEvent&)>;
  using SecondLaunchHook = std::function<void(AppHandle&)>;
  using LaunchHook = std::function<void(AppHandle&, const LaunchInfo&)>;

  explicit Application(AppContext context, ApplicationOptions options = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The live application handle (folders, managed state, runtime, events). Any thread.
  AppHandle& handle();
  const AppContext& context() const;

  // The client's own commands; add them before `run`.
  CommandTable& commands();
  // Runs the shell's and plugins' commands ("plugin:..." keys); without one they are refused.
  void set_plugin_dispatcher(PluginDispatcher dispatcher);

  // Called once on the main thread when the event loop is ready, after the windows exist.
  void on_setup(SetupHook hook);
  // Every window event; a close request that the hook does not prevent closes the window.
  void on_window_event(WindowEventHook hook);
  // Run events: exit requests and the exit itself.
  void on_run_event(RunEventHook hook);
  // Makes the application single-instance: a second launch hands over to the running one,
  // where this hook runs, and itself ends with code 0 before building anything.
  void on_second_launch(SecondLaunchHook hook);
  // Every start with its arguments: the first one before the windows open and the setup hook
  // runs, each second launch before the second-launch hook.
  void on_launch(LaunchHook hook);
  // A script run in the bridge's own world of every page, after the bridge's script (before
  // `run`).
  void add_bridge_script(std::string script);
  // Where the windows of the configuration send a link to another web address that the user
  // followed (the navigation policy lets only the client's own pages load in them); without one
  // such links are refused. Called on the main thread (before `run`).
  void on_outside_link(std::function<void(const std::string& url)> open);

  // Runs the application until it exits; answers the exit code. A second launch answers 0.
  int run();

  // Queues work for the main thread. Any thread.
  void run_on_main(std::function<void()> work);
  static bool on_main_thread();

  // A window by label, null when there is none (any more).
  std::shared_ptr<Window> window(std::string_view label) const;
  std::shared_ptr<Window> main_window() const { return window("main"); }
  // Shows the main window, gives it the focus and asks for the user's attention.
  Status show_and_focus_main_window();
  // Hides every window.
  Status hide();

  // Ends the event loop; the run hook sees the exit, then `run` answers `code`. Any thread.
  void exit(int code);
  // Exits with code 0 and starts the program again. Any thread.
  void restart();

  // Events to the pages of every window, or of one window. `payload_json` is JSON text.
  // Any thread.
  void emit(std::string_view event, std::string payload_json);
  void emit_to(std::string_view window_label, std::string_view event, std::string payload_json);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvanta::shell
