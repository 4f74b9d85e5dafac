// One window of the shell: a GTK window holding a web view with its own content manager, so
// every bridge message names the view (and so the window) it came from. Main thread only,
// except `label`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace corvanta::shell {

class Window final : public CallerWindow, public std::enable_shared_from_this<Window> {
 public:
  struct Callbacks {
    // A bridge message: the window, the address the view shows, the message text, and the
    // function that sends the reply text back (any thread).
    std::function<void(std::shared_ptr<Window>, std::string view_url, std::string text,
                       std::function<void(std::string)> reply)>
        message;
    // The user asked to close the window; answer true to keep it open.
    std::function<bool(Window&)> close_requested;
    // The window is gone for good.
    std::function<void(Window&)> destroyed;
  };

  struct Settings {
    WindowConfig config;
    std::string url;          // the address it opens, empty for none (automation)
    std::string own_origin;   // the origin of the application's own pages
    RgbaImage icon;
    bool automation = false;  // the view is created controlled by automation
    std::vector<std::string> bridge_scripts;  // run in the bridge's world after its own script
    // The window takes only the navigations of the navigation policy (navigation_policy.hpp);
    // links to other web addresses that the user follows go to `open_elsewhere`.
    bool guard_navigation = false;
    std::function<void(const std::string& url)> open_elsewhere;
  };

  static std::shared_ptr<Window> create(WebKitWebContext* context, Settings settings, Callbacks callbacks);
  ~Window() override;

  const std::string& label() const override { return label_; }
  Status show() override;
  Status set_focus() override;
  Status hide();
  bool is_visible() const;
  bool is_maximized() const;
  void request_attention();
  // A close request, as if the user closed the window: the window-event hook may prevent it.
  void close();
  // Closes the window for good.
  void destroy();
  bool destroyed() const { return closed_; }

  // The address the view shows.
  std::string url() const;
  // Runs script in the bridge's own world of the page.
  void evaluate_in_bridge(const std::string& script);

  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const { return view_; }

  // Internal: for the signal handlers.
  const Callbacks& callbacks() const;
  void forget_widgets();
  // Whether the view may go to `url`; a navigation it may not take was handed on or logged.
  bool navigation_allowed(const std::string& url, bool user_gesture);
  bool guards_navigation() const { return guard_navigation_; }

 private:
  Window() = default;

  std::string label_;
  GtkWidget* gtk_window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  Callbacks callbacks_;
  bool closed_ = false;
  bool guard_navigation_ = false;
  std::string own_origin_;
  std::function<void(const std::string&)> open_elsewhere_;
};

// The bridge's world name and its script (injected into the top frame of every page).
inline constexpr const char* bridge_world = "corvanta-bridge";
inline constexpr const char* bridge_handler = "corvanta";
std::string bridge_script(std::string_view own_origin);

}  // namespace corvanta::shell
