/*
 * Ties the application's callbacks to the desktop hooks. LiveDesktop holds the one Desktop value
 * that the hooks share, and attach() registers callbacks that reach it through `this`, so the
 * object must outlive the application's use of them. Windows are looked up by label when they are
 * needed and wrapped in a small adapter. The tray icon is created inside the setup callback, just
 * before run_setup() looks for it.
 */
#include "desktop/shell_glue.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "desktop/first_launch.hpp"
#include "desktop/lifecycle.hpp"
#include "desktop/live_services.hpp"
#include "desktop/setup.hpp"
#include "desktop/tray_menu.hpp"
#include "shell/window.hpp"

namespace corvanta::desktop {
namespace {

// Shares ownership of the shell's window but only refers to the application, which must outlive
// it.
class ShellWindow final : public Window {
 public:
  ShellWindow(shell::Application& application, std::shared_ptr<shell::Window> window)
      : application_(application), window_(std::move(window)) {}

  Status show() override { return window_->show(); }
  Status set_focus() override { return window_->set_focus(); }
  // The shell's call gives no result to pass on, so this reports success.
  Status request_user_attention() override {
    window_->request_attention();
    return {};
  }
  // Hiding goes to the application, not to the wrapped window.
  Status hide_application() override { return application_.hide(); }

 private:
  shell::Application& application_;
  std::shared_ptr<shell::Window> window_;
};

// The desktop schemes of the deep-link plugin's settings: {"desktop": {"schemes": [...]}}.
std::vector<std::string> deep_link_schemes(const shell::ApplicationConfiguration& config) {
  std::vector<std::string> schemes;
  auto it = config.plugins.find("deep-link");
  if (it == config.plugins.end()) return schemes;
  // With exceptions switched off, malformed text gives a discarded value. That is not an object,
  // so the list stays empty.
  auto doc = nlohmann::json::parse(it->second, nullptr, false);
  if (!doc.is_object()) return schemes;
  // A missing "desktop" or "schemes" key falls back to an empty object or array, and the loop then
  // adds nothing. Entries that are not strings are passed over.
  auto list = doc.value("desktop", nlohmann::json::object()).value("schemes", nlohmann::json::array());
  for (const auto& scheme : list)
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  return schemes;
}

}  // namespace

std::string indicator_id(std::string_view identifier) {
  std::string id(identifier);
  // The cast matters because std::isalnum is undefined for negative char values. "com.example.app"
  // becomes "com_example_app"; identifiers that differ only in punctuation end up with the same
  // name.
  for (auto& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return id;
}

// tray_ is declared before desktop_, so it already exists when desktop_ takes its shared pointer.
// Keep that order in the class.
LiveDesktop::LiveDesktop(shell::Application& application, Services services)
    : application_(application),
      tray_(std::make_shared<IndicatorTray>()),
      desktop_{application.handle(), std::move(services), {}, tray_} {
  // The version and the deep-link schemes are the configuration's.
  desktop_.services.app_version = [version = application.context().package.version] { return version; };
  // The schemes are read from the configuration once, here, and the step keeps its own copy. This
  // replaces whatever the caller's services held in the slot.
  desktop_.services.register_deep_links = [schemes = deep_link_schemes(application.context().config)] {
    return register_deep_link_schemes(schemes);
  };
  // Each lookup makes a new adapter, so two results for one label are different objects around the
  // same shell window.
  desktop_.find_window = [this](std::string_view label) -> std::shared_ptr<Window> {
    auto window = application_.window(label);
    if (!window) return nullptr;
    return std::make_shared<ShellWindow>(application_, std::move(window));
  };
}

// The image is passed as a view of the context's pixels, which create_icon() reads before it
// returns. After a failure the tray has no icon `main`, and create_system_tray() then logs that it
// found none.
void LiveDesktop::create_tray_icon() {
  const auto& context = application_.context();
  const auto& image = context.tray_icon;
  auto icon = tray_->create_icon(std::string(main_tray_icon_id), indicator_id(context.config.identifier),
                                 TrayImage{image.width, image.height, image.rgba},
                                 desktop_.app.paths().cache / "tray", context.config.product_name);
  if (!icon) log::error(tray_log_target, "Could not create the tray icon: {}", icon.error().message());
}

void LiveDesktop::attach() {
  application_.on_second_launch([this](AppHandle&) { on_second_launch(desktop_, {}, {}); });
  application_.on_setup([this](AppHandle&) {
    // The tray icon exists before setup gives it its menu.
    create_tray_icon();
    run_setup(desktop_);
  });
  application_.on_window_event([this](shell::Window& window, shell::WindowEvent& event) {
    // The adapter needs shared ownership, which the reference in the callback cannot give, so the
    // window is fetched again by its label. If it is no longer listed, the event is left
    // untouched.
    auto shared = application_.window(window.label());
    if (!shared) return;
    ShellWindow adapter(application_, std::move(shared));
    WindowEvent ours{WindowEvent::Kind::close_requested};
    on_window_event(adapter, ours);
    // The hook decides on its own event type, and its answer is carried back to the shell's event
    // here.
    if (ours.prevent_close) event.prevent_close();
  });
  application_.on_run_event([this](AppHandle&, shell::RunEvent& event) {
    // Other kinds of run event pass without action.
    if (event.kind == shell::RunEvent::Kind::exit) run_exit_sequence(desktop_);
  });
}

void add_desktop_commands(shell::CommandTable& table) {
  // The command works on the XdgAutostart that main() places in the managed state, and it is
  // registered to run on the main thread.
  table.add("set_auto_launch_if_first_launch", shell::Runs::main,
            [](AppHandle& app, std::shared_ptr<platform::XdgAutostart> launch_at_login) {
              return shell::answer_from(set_auto_launch_if_first_launch(app, *launch_at_login));
            },
            shell::app(), shell::state<platform::XdgAutostart>("launchAtLogin"));
}

}  // namespace corvanta::desktop
