/*
 * Runs the desktop shell's GTK event loop and ties windows, page bridge, asset scheme and launches
 * together. The state sits in one heap-allocated Impl, which GTK and window callbacks reach
 * through a raw pointer, so it has to outlive them. `run` creates the GtkApplication; the first
 * command line or activation calls `start`, which builds the web context, registers the scheme,
 * opens the windows and then runs the setup hook. Work from other threads is queued through
 * `main_thread::post`, because the window map and the quit flags have no lock. `quit` ends the
 * loop, after which `run` tears down, drains the queue and returns or restarts.
 */
#include "shell/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <charconv>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/runtime.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/web_settings.hpp"
#include "shell/bridge.hpp"
#include "shell/main_thread.hpp"
#include "shell/plugins/updater.hpp"
#include "shell/shell_handle.hpp"
#include "shell/window.hpp"

namespace corvanta::shell {

namespace {

constexpr std::string_view log_target = "desktop::shell::application";
constexpr const char* main_label = "main";

// Holds the id that `adopt` stored last. A default id belongs to no running thread, so
// `is_current` answers false until then. Atomic because other threads may ask.
std::atomic<std::thread::id> g_main_thread{};

}  // namespace

// ---- main thread ------------------------------------------------------------------------------

namespace main_thread {

// The work moves to the heap because it runs after this call has returned, even when the caller is
// already on the main thread. Jobs share one priority, so GLib runs them in the order they were
// posted.
void post(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // GLib's C code calls this and an exception must not unwind through it, so the work runs
        // inside the guard. G_SOURCE_REMOVE makes it run once; the destroy callback then deletes
        // the function with its captures.
        panic::guard([&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool is_current() { return g_main_thread.load() == std::this_thread::get_id(); }

void adopt() { g_main_thread.store(std::this_thread::get_id()); }

}  // namespace main_thread

// ---- the application --------------------------------------------------------------------------

struct Application::Impl {
  Application& self;
  AppContext context;
  ApplicationOptions options;
  std::shared_ptr<Runtime> runtime;
  std::unique_ptr<ShellHandle> handle;
  CommandTable commands;
  CallRouter router;

  SetupHook setup_hook;
  WindowEventHook window_hook;
  RunEventHook run_hook;
  SecondLaunchHook second_launch_hook;
  std::vector<LaunchHook> launch_hooks;
  std::vector<std::string> bridge_scripts;
  std::function<void(const std::string&)> outside_link;

  GtkApplication* gtk = nullptr;
  // Null until `start`. The destructor releases it while `context`, whose asset table the scheme
  // reads, is still alive.
  WebKitWebContext* web_context = nullptr;
  // One window per label; the transparent comparator lets a string_view search without building a
  // string.
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
  // Set at the top of `start`. It keeps a later command line or activation from starting twice,
  // and tells `run` whether this process became the running instance.
  bool started = false;
  int exit_code = 0;
  bool quitting = false;
  bool restart_requested = false;
  int automation_windows = 0;

  // The owner's `impl_` is still unset while this runs, so nothing here may call an Application
  // method that goes through it.
  Impl(Application& owner, AppContext ctx, ApplicationOptions opts) : self(owner), context(std::move(ctx)), options(std::move(opts)) {
    runtime = std::make_shared<Runtime>(options.runtime_workers, options.blocking_threads);
    AppPaths paths = options.paths ? *options.paths : AppPaths::xdg(context.config.identifier);
    handle = std::make_unique<ShellHandle>(owner, std::move(paths), system_clock(), runtime);
    // The router keeps the address of `commands`, so commands added later are seen, and the Impl
    // must stay where it is in memory.
    router.commands = &commands;
    router.main_window = main_label;
    router.own_origin = context.own_origin();
  }

  void start();
  void launched(const LaunchInfo& launch);
  // `guarded`: a window of the configuration, which takes only the navigation policy's loads.
  std::shared_ptr<Window> open_window(const WindowConfig& config, std::string url, bool automation, bool guarded);
  void window_gone(Window& window);
  void quit(int code);
  void deliver(std::optional<std::string> label, std::string event, std::string payload);
  void enable_automation();
  WebKitWebView* automation_web_view();
};

// Creates a window, wires its callbacks to this Impl and files it under its label. If the label is
// already in the map its entry is replaced, which `window_gone` allows for.
std::shared_ptr<Window> Application::Impl::open_window(const WindowConfig& config, std::string url, bool automation,
                                                       bool guarded) {
  Window::Settings settings{config, std::move(url), context.own_origin(), context.window_icon, automation, bridge_scripts,
                            guarded, outside_link};
  Window::Callbacks callbacks;
  callbacks.message = [this](std::shared_ptr<Window> window, std::string view_url, std::string text,
                             std::function<void(std::string)> reply) {
    handle_bridge_message(router, *handle, std::move(window), view_url, text, std::move(reply));
  };
  // Answering true keeps the window open. Without a hook the answer is false and the close goes
  // ahead.
  callbacks.close_requested = [this](Window& window) {
    if (!window_hook) return false;
    WindowEvent event{WindowEvent::Kind::close_requested};
    window_hook(window, event);
    return event.close_prevented;
  };
  callbacks.destroyed = [this](Window& window) { window_gone(window); };
  auto window = Window::create(web_context, std::move(settings), std::move(callbacks));
  windows.insert_or_assign(config.label, window);
  return window;
}

void Application::Impl::window_gone(Window& window) {
  const std::string label = window.label();
  // Keep the object alive until this signal has returned.
  std::shared_ptr<Window> keep;
  // The pointer is compared as well as the label: if a newer window has taken the label, the older
  // one going away must leave that entry alone.
  if (auto it = windows.find(label); it != windows.end() && it->second.get() == &window) {
    keep = std::move(it->second);
    windows.erase(it);
  }
  // An empty job is enough: its capture carries the reference out of this call and drops it when
  // the job is deleted on a later turn of the loop.
  main_thread::post([keep] {});
  // A side window, or the main window during shutdown, ends here. Otherwise the run hook is asked,
  // and without a hook or an objection the application quits with code 0.
  if (label != main_label || quitting) return;
  RunEvent event{RunEvent::Kind::exit_requested, 0};
  if (run_hook) panic::guard([&] { run_hook(*handle, event); });
  if (!event.exit_prevented) quit(0);
}

// The first call decides the code: exit(3) followed by exit(0) leaves 3, since the second finds
// `quitting` set. Must run on the main thread, as the flags are plain fields.
void Application::Impl::quit(int code) {
  if (quitting) return;
  quitting = true;
  exit_code = code;
  log::debug(log_target, "leaving the event loop with code {}", code);
  if (gtk) g_application_quit(G_APPLICATION(gtk));
}

// Builds the script once and runs it in the matching windows; no label matches them all. A label
// without a window drops the event silently.
void Application::Impl::deliver(std::optional<std::string> label, std::string event, std::string payload) {
  const auto script = event_delivery_script(event, payload);
  for (auto& [name, window] : windows)
    if (!label || *label == name) window->evaluate_in_bridge(script);
}

namespace {

// WebDriver opens its first browsing context in the main window; later ones in windows of
// their own.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  return impl->automation_web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->context.package.name.c_str());
  unsigned parts[3] = {0, 0, 0};
  const auto& version = impl->context.package.version;
  const char* p = version.data();
  const char* end = version.data() + version.size();
  // Reads up to three numbers separated by dots: "2.10.3" gives 2, 10, 3. A missing or unreadable
  // part stays 0, as from_chars leaves its target alone on failure, so "1.4" gives 1, 4, 0 and
  // "2.1.0-beta" gives 2, 1, 0.
  for (auto& part : parts) {
    auto r = std::from_chars(p, end, part);
    p = r.ptr < end && *r.ptr == '.' ? r.ptr + 1 : r.ptr;
  }
  webkit_application_info_set_version(info, guint64(parts[0]), guint64(parts[1]), guint64(parts[2]));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), impl);
  log::info(log_target, "automation session started");
}

}  // namespace

// With a main window open, the first request gets that window and raises the counter to 1. The
// second raises it to 2 in the test and to 3 for the label, giving "automation-3"; the next gives
// "automation-5". Labels have gaps but do not repeat. The extra windows open with an empty address
// and without the guard of the configured ones.
WebKitWebView* Application::Impl::automation_web_view() {
  if (auto main = self.main_window(); main && automation_windows++ == 0) return main->web_view();
  WindowConfig config;
  config.label = "automation-" + std::to_string(++automation_windows);
  config.title = context.config.product_name;
  return open_window(config, "", true, false)->web_view();
}

void Application::Impl::enable_automation() {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
}

// Runs the hooks in the order they were added. For the first launch this comes before `start`, so
// a hook finds no windows and no web context yet.
void Application::Impl::launched(const LaunchInfo& launch) {
  for (auto& hook : launch_hooks) panic::guard([&] { hook(*handle, launch); });
}

void Application::Impl::start() {
  started = true;
  main_thread::adopt();
  // GApplication would leave the loop once nothing holds it. This hold is not released;
  // g_application_quit in `quit` ends the loop regardless.
  g_application_hold(G_APPLICATION(gtk));  // lives in the tray: windows come and go

  const auto& paths = handle->paths();
  // The temporary paths live to the end of this call, which is long enough because the manager
  // copies the strings.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (paths.local_data / "webview").c_str(), "base-cache-directory",
      (paths.cache / "webview").c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The windows show one local application from the program's own scheme: no memory cache of
  // resources a browser would keep for other pages.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Registered before the windows open, since their first load may already use the scheme. The
  // table is passed by reference and stays in `context`.
  register_asset_scheme(web_context, context.config.pages.scheme, context.assets, context.own_origin(),
                        context.config.pages.content_security_policy.value_or(""), *runtime,
                        web_settings_document(context));
  if (options.automation) enable_automation();

  for (const auto& config : context.config.windows)
    open_window(config, context.config.start_url(config, context.dev_server), options.automation, true);

  // Comes last, so the hook can look up the configured windows by label.
  if (setup_hook) panic::guard([&] { setup_hook(*handle); });
}

Application::Application(AppContext context, ApplicationOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(context), std::move(options))) {}

// The windows go first, as their callbacks point into the Impl, and the web context goes before
// the members, because the scheme reads `context.assets`. If `run` was not called, both GTK
// pointers are still null.
Application::~Application() {
  impl_->windows.clear();
  impl_->runtime->shutdown();
  if (impl_->web_context) g_object_unref(impl_->web_context);
  if (impl_->gtk) g_object_unref(impl_->gtk);
}

AppHandle& Application::handle() { return *impl_->handle; }
const AppContext& Application::context() const { return impl_->context; }
CommandTable& Application::commands() { return impl_->commands; }
void Application::set_plugin_dispatcher(PluginDispatcher dispatcher) { impl_->router.plugins = std::move(dispatcher); }
void Application::on_setup(SetupHook hook) { impl_->setup_hook = std::move(hook); }
void Application::on_window_event(WindowEventHook hook) { impl_->window_hook = std::move(hook); }
void Application::on_run_event(RunEventHook hook) { impl_->run_hook = std::move(hook); }
void Application::on_second_launch(SecondLaunchHook hook) { impl_->second_launch_hook = std::move(hook); }
void Application::on_launch(LaunchHook hook) { impl_->launch_hooks.push_back(std::move(hook)); }
void Application::add_bridge_script(std::string script) { impl_->bridge_scripts.push_back(std::move(script)); }
void Application::on_outside_link(std::function<void(const std::string&)> open) { impl_->outside_link = std::move(open); }

int Application::run() {
  auto& impl = *impl_;
  main_thread::adopt();
  // Whether the application is single-instance is settled here, so a second-launch hook set later
  // does not change it. HANDLES_COMMAND_LINE makes a start arrive as "command-line" instead of
  // "activate".
  const auto flags = GApplicationFlags((impl.second_launch_hook ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE) |
                                        G_APPLICATION_HANDLES_COMMAND_LINE);
  impl.gtk = gtk_application_new(impl.context.config.identifier.c_str(), flags);
  // Every start arrives here with its arguments: this process's own first, then (in the running
  // instance) those that second launches hand over.
  auto on_command_line = +[](GApplication*, GApplicationCommandLine* line, gpointer data) -> int {
    auto* impl = static_cast<Impl*>(data);
    LaunchInfo launch;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    // Argument 0 is the program name and is left out.
    for (int i = 1; i < argc; ++i) launch.arguments.emplace_back(argv[i]);
    g_strfreev(argv);
    if (const gchar* cwd = g_application_command_line_get_cwd(line)) launch.working_directory = cwd;
    if (!impl->started) {
      impl->launched(launch);
      impl->start();
    } else {
      launch.second_launch = true;
      impl->launched(launch);
      if (impl->second_launch_hook) panic::guard([&] { impl->second_launch_hook(*impl->handle); });
    }
    // This becomes the exit status of the process that sent the command line, so a second launch
    // ends with 0.
    return 0;
  };
  g_signal_connect(impl.gtk, "command-line", G_CALLBACK(on_command_line), &impl);
  // Activation without a command line (the desktop's own activation requests).
  auto on_activate = +[](GApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!impl->started) impl->start();
    else if (impl->second_launch_hook) panic::guard([&] { impl->second_launch_hook(*impl->handle); });
  };
  g_signal_connect(impl.gtk, "activate", G_CALLBACK(on_activate), &impl);
  // The system ending the program ends the event loop in order, so the exit sequence runs.
  auto on_signal = +[](gpointer data) -> gboolean {
    // GLib calls this from the loop, not from inside the signal handler, so `quit` may log and use
    // GTK. The source stays installed; a repeated signal finds `quitting` set and changes nothing.
    static_cast<Impl*>(data)->quit(0);
    return G_SOURCE_CONTINUE;
  };
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_signal, &impl);

  std::vector<std::string> args{impl.context.config.executable};
  args.insert(args.end(), impl.options.arguments.begin(), impl.options.arguments.end());
  // The pointers are taken once `args` is complete, because growing the vector could move the
  // strings they point into. The closing null is not counted in argc.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(impl.gtk), static_cast<int>(args.size()), argv.data());
  if (!impl.started) return status;  // a second launch handed over, or registering failed

  RunEvent event{RunEvent::Kind::exit, impl.exit_code};
  if (impl.run_hook) panic::guard([&] { impl.run_hook(*impl.handle, event); });
  // Destroying a window removes it from the map: go through a copy.
  auto windows = impl.windows;
  for (auto& [label, window] : windows) window->destroy();
  impl.windows.clear();
  // Comes before the draining loop, so that jobs the runtime's tasks have posted by then still
  // run.
  impl.runtime->shutdown();
  // Let queued main-thread work (window teardown, unanswered replies) run out.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }

  if (impl.restart_requested) {
    // The program reads no options of its own; its arguments are deep links of this launch,
    // which must not be handed over again after a restart. Only the program name goes on.
    std::vector<std::string> args;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    // Entries in cmdline end with a zero byte, so reading up to the first one yields the program
    // name alone.
    if (std::string arg; std::getline(cmdline, arg, '\0')) args.push_back(arg);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Closing the connection gives up the application's name on the bus. If it were still held,
    // the new process could be taken for a second launch and hand over to this one.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(impl.gtk)))
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
    // After an update the install folder holds a new program: that one runs.
    std::string program = "/proc/self/exe";
    if (auto replaced = impl.handle->try_state<plugins::RestartProgram>())
      if (auto path = replaced->path.get()) program = path->string();
    log::info(log_target, "restarting");
    // execv replaces the process without running destructors, so log lines go out first. It
    // returns only on failure, and then `run` ends with the exit code.
    log::flush();
    execv(program.c_str(), argv.data());
    log::error(log_target, "could not restart: {}", std::strerror(errno));
  }
  return impl.exit_code;
}

void Application::run_on_main(std::function<void()> work) { main_thread::post(std::move(work)); }

bool Application::on_main_thread() { return main_thread::is_current(); }

// Reads the map without a lock, so it belongs on the main thread. The returned pointer keeps the
// object alive even after the window has left the map.
std::shared_ptr<Window> Application::window(std::string_view label) const {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second;
}

Status Application::show_and_focus_main_window() {
  auto main = main_window();
  if (!main) return fail("there is no main window");
  CORVANTA_TRY_VOID(main->show());
  CORVANTA_TRY_VOID(main->set_focus());
  main->request_attention();
  return {};
}

Status Application::hide() {
  for (auto& [label, window] : impl_->windows) CORVANTA_TRY_VOID(window->hide());
  return {};
}

// The job captures the raw Impl pointer, so the Application must still exist when the loop runs
// it. The same holds for `restart` and the two emit functions.
void Application::exit(int code) {
  run_on_main([impl = impl_.get(), code] { impl->quit(code); });
}

// The flag is set even if a quit is already under way, so exit(3) followed by restart() still
// restarts: `run` reads the flag after the queue has drained.
void Application::restart() {
  run_on_main([impl = impl_.get()] {
    impl->restart_requested = true;
    impl->quit(0);
  });
}

// The event name is copied, as the caller's view may be gone when the job runs. The lambda is
// mutable so it can move its captures on, which works because a job runs once.
void Application::emit(std::string_view event, std::string payload_json) {
  run_on_main([impl = impl_.get(), event = std::string(event), payload = std::move(payload_json)]() mutable {
    impl->deliver(std::nullopt, std::move(event), std::move(payload));
  });
}

void Application::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  run_on_main([impl = impl_.get(), label = std::string(window_label), event = std::string(event),
               payload = std::move(payload_json)]() mutable {
    impl->deliver(std::move(label), std::move(event), std::move(payload));
  });
}

}  // namespace corvanta::shell
