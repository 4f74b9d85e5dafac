/*
 * Puts a WebKit web view in a GTK top-level window and carries messages between the page and the
 * callbacks given to `Window::create`. A request leaves the page as a DOM event, passes through
 * the bridge script to `on_message`, and its answer returns on the main thread. Signal handlers
 * are free functions that lock a weak pointer and then call the window's methods. However the
 * widget goes away, its destroy signal leads to `forget_widgets`, which sets `closed_`; methods
 * that use the GTK window check that flag first, because the pointers themselves are kept until
 * the destructor.
 */
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "shell/call_router.hpp"
#include "shell/main_thread.hpp"
#include "shell/navigation_policy.hpp"

namespace corvanta::shell {

namespace {

constexpr std::string_view log_target = "desktop::shell::window";

// Signal handlers hold the window weakly, so a signal after the window object is gone is a
// no-op rather than a dangling pointer.
using WeakWindow = std::weak_ptr<Window>;

// Each connection owns its own heap-allocated weak pointer, which GLib deletes together with the
// closure. `G_CALLBACK` erases the handler's type, so the compiler cannot check a handler against
// its signal: parameters and return type must match it, with the `gpointer` last.
template <typename Handler>
void connect(gpointer instance, const char* signal, Handler handler, const std::shared_ptr<Window>& window) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new WeakWindow(window),
                        [](gpointer data, GClosure*) { delete static_cast<WeakWindow*>(data); }, GConnectFlags(0));
}

std::shared_ptr<Window> lock(gpointer data) { return static_cast<WeakWindow*>(data)->lock(); }

// Features can only be found by walking the list. An identifier this WebKit does not know changes
// nothing and reports nothing. `feature` belongs to the list, so it is used before the list is
// released.
void set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, enabled);
      break;
    }
  }
  webkit_feature_list_unref(features);
}

// Quotes text as a JavaScript string literal. Control characters are dropped, not escaped: a"b
// followed by a newline and c becomes "a\"bc".
std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // Without the cast, bytes of multi-byte UTF-8 characters would be negative where `char` is
    // signed, and would be dropped as control characters.
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

// Holds a pending reply of the page until it is answered on the main thread.
struct PendingReply {
  // Both members hold a reference taken in `on_message` and given back by the deleter there.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Returning TRUE tells WebKit that the reply is dealt with here, even if it is sent long after the
// handler has returned. FALSE declines the message once the window is gone.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto self = lock(data);
  if (!self) return FALSE;
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);

  // WebKit's own references may end with this handler, while the answer can come later.
  webkit_script_message_reply_ref(reply);
  auto* pending_raw = new PendingReply{reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  // The last copy of `send` may die on any thread, so the deleter posts the release to the main
  // thread instead of doing it on the spot.
  std::shared_ptr<PendingReply> pending(pending_raw, [](PendingReply* p) {
    main_thread::post([p] {
      webkit_script_message_reply_unref(p->reply);
      g_object_unref(p->context);
      delete p;
    });
  });
  // The answer must be JSON text, since the bridge script runs `JSON.parse` on it. The posted task
  // holds `pending`, which keeps the context alive until the value is made.
  auto send = [pending](std::string answer) {
    main_thread::post([pending, answer = std::move(answer)] {
      JSCValue* v = jsc_value_new_string(pending->context, answer.c_str());
      webkit_script_message_reply_return_value(pending->reply, v);
      g_object_unref(v);
    });
  };
  // This address comes from the view itself, apart from the `url` field that the script writes
  // into the message.
  std::string url = self->url();
  if (self->callbacks().message) {
    panic::guard([&] { self->callbacks().message(self, std::move(url), std::move(text), send); });
  }
  return TRUE;
}

// TRUE stops GTK from destroying the window. `keep` starts false, so a window without a
// `close_requested` callback closes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto self = lock(data);
  if (!self) return FALSE;
  bool keep = false;
  panic::guard([&] { keep = self->callbacks().close_requested && self->callbacks().close_requested(*self); });
  return keep ? TRUE : FALSE;
}

// When `~Window` itself destroys the widget, the weak pointer has already expired, so the
// `destroyed` callback does not run.
void on_destroy(GtkWidget*, gpointer data) {
  if (auto self = lock(data)) self->forget_widgets();
}

// A page that closes itself goes straight to `destroy`, so `close_requested` is not asked.
void on_view_close(WebKitWebView*, gpointer data) {
  if (auto self = lock(data)) self->destroy();
}

// What the start allocated and freed again (the configuration, the page's assets, the first
// calls) goes back to the system once the first page has loaded and settled.
void release_start_memory() {
  static bool scheduled = false;
  // `exchange` answers the old value, so the timer is set once per process, however many windows
  // and pages load.
  if (std::exchange(scheduled, true)) return;
  g_timeout_add_seconds(
      2,
      [](gpointer) -> gboolean {
        ::malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  release_start_memory();
  if (auto self = lock(data)) {
    const char* uri = webkit_web_view_get_uri(view);
    log::debug(log_target, "window {} loaded a page of {}", self->label(), origin_of(uri ? uri : ""));
  }
}

// Response decisions are left to WebKit: they are not navigation decisions, and the cast below
// would be wrong for them. For the other types TRUE means the decision was made here, and
// `allowed` stays false unless the policy grants it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto self = lock(data);
  if (!self || !self->guards_navigation()) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool allowed = false;
  panic::guard([&] { allowed = self->navigation_allowed(uri ? uri : "", webkit_navigation_action_is_user_gesture(action)); });
  if (allowed) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Takes back the hint set by `request_attention`; FALSE lets GTK go on handling the event.
gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  return FALSE;
}

}  // namespace

std::string bridge_script(std::string_view own_origin) {
  // Runs in the bridge's own world in the top frame: page scripts cannot reach the message
  // handler or change what this script reads (location), so the address it reports is the
  // sender's. Requests and replies cross to the page's world as DOM events of `document`.
  return "(() => {\n"
         "  const own = " + js_string(own_origin) + ";\n"
         "  const handler = window.webkit.messageHandlers." + bridge_handler + ";\n"
         "  const reply = (id, result) => document.dispatchEvent(\n"
         "    new CustomEvent('corvanta:reply', { detail: JSON.stringify({ id, result }) }));\n"
         "  document.addEventListener('corvanta:invoke', (event) => {\n"
         "    if (typeof event.detail !== 'string') return;\n"
         "    let request;\n"
         "    try { request = JSON.parse(event.detail); } catch { return; }\n"
         "    if (!request || typeof request.id !== 'number' || typeof request.cmd !== 'string') return;\n"
         "    const message = JSON.stringify({ url: location.href, cmd: request.cmd, args: request.args ?? {} });\n"
         "    handler.postMessage(message).then(\n"
         "      (text) => reply(request.id, JSON.parse(text)),\n"
         "      (error) => reply(request.id, { err: String((error && error.message) || error) }));\n"
         "  });\n"
         "  globalThis.__corvantaDeliver = (event, payload) => {\n"
         "    if (location.protocol + '//' + location.host !== own) return;\n"
         "    document.dispatchEvent(new CustomEvent('corvanta:event', { detail: JSON.stringify({ event, payload }) }));\n"
         "  };\n"
         "})();\n";
}

// The handlers hold no strong reference, so the caller must keep the returned pointer: dropping it
// destroys the window.
std::shared_ptr<Window> Window::create(WebKitWebContext* context, Settings settings, Callbacks callbacks) {
  std::shared_ptr<Window> self(new Window());
  self->label_ = settings.config.label;
  self->callbacks_ = std::move(callbacks);
  self->guard_navigation_ = settings.guard_navigation;
  self->own_origin_ = settings.own_origin;
  self->open_elsewhere_ = std::move(settings.open_elsewhere);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler, bridge_world);
  auto script_text = bridge_script(settings.own_origin);
  WebKitUserScript* script =
      webkit_user_script_new_for_world(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, nullptr, nullptr);
  // The script has to be in place before the address is loaded below, because it is injected at
  // document start. The manager keeps its own reference.
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  for (const auto& extra : settings.bridge_scripts) {
    WebKitUserScript* more =
        webkit_user_script_new_for_world(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, more);
    webkit_user_script_unref(more);
  }
  // The part after "::" is the signal's detail; it limits the handler to messages sent to
  // `bridge_handler`.
  connect(content, (std::string("script-message-with-reply-received::") + bridge_handler).c_str(), on_message, self);

  WebKitSettings* web_settings = webkit_settings_new();
  // The window shows the program's own pages: forms, lists and small transitions, which the CPU
  // draws well. Compositing on the GPU would give the web process a GL context and its buffers
  // (with no GPU, a software renderer): about 100 MB more at idle and a slower first paint.
  webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // One page application: nothing is navigated back to, so no page is kept for it.
  webkit_settings_set_enable_page_cache(web_settings, FALSE);
  // WebKit slows timers and suspends CSS animations in hidden pages, so a window that must run at
  // full pace while hidden needs both switched off.
  if (!settings.config.throttle_when_hidden) {
    set_feature(web_settings, "HiddenPageDOMTimerThrottling", false);
    set_feature(web_settings, "HiddenPageCSSAnimationSuspension", false);
  }
  // The context, the content manager and the automation flag can be set only during construction,
  // hence `g_object_new`.
  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             content, "settings", web_settings, "is-controlled-by-automation",
                                             settings.automation ? TRUE : FALSE, nullptr));
  // Sinking the floating reference makes it this object's own, so `view_` stays valid after the
  // GTK window has dropped the view.
  g_object_ref_sink(self->view_);
  g_object_unref(content);
  g_object_unref(web_settings);
  connect(self->view_, "close", on_view_close, self);
  connect(self->view_, "load-changed", on_load_changed, self);
  connect(self->view_, "decide-policy", on_decide_policy, self);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK owns the first reference of a top-level window; this one keeps `gtk_window_` a valid
  // pointer after the widget is destroyed.
  g_object_ref(window);
  self->gtk_window_ = window;
  gtk_window_set_title(GTK_WINDOW(window), settings.config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), settings.config.width, settings.config.height);
  // The buffer must hold exactly four bytes per pixel, 4096 for a 32 by 32 icon; any other size
  // leaves the window without this icon.
  if (settings.icon.width > 0 &&
      settings.icon.rgba.size() == std::size_t(settings.icon.width) * std::size_t(settings.icon.height) * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(settings.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               settings.icon.width, settings.icon.height, settings.icon.width * 4,
                                               nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->view_));
  connect(window, "delete-event", on_delete, self);
  connect(window, "destroy", on_destroy, self);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);

  if (settings.config.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (!settings.url.empty()) webkit_web_view_load_uri(self->view_, settings.url.c_str());
  // The view is shown even when the window starts hidden, so `show` later needs to show only the
  // top level.
  gtk_widget_show(GTK_WIDGET(self->view_));
  if (settings.config.visible_at_start) {
    gtk_widget_show(window);
    if (settings.config.focused_at_start) gtk_window_present(GTK_WINDOW(window));
  }
  return self;
}

// GTK may be used only on the main thread, so the work is posted with copies of the pointers;
// `this` is gone when it runs. `open` prevents a second destroy of a closed window.
Window::~Window() {
  GtkWidget* window = std::exchange(gtk_window_, nullptr);
  WebKitWebView* view = std::exchange(view_, nullptr);
  bool open = !closed_;
  main_thread::post([window, view, open] {
    if (window && open) gtk_widget_destroy(window);
    if (view) g_object_unref(view);
    if (window) g_object_unref(window);
  });
}

const Window::Callbacks& Window::callbacks() const { return callbacks_; }

bool Window::navigation_allowed(const std::string& url, bool user_gesture) {
  switch (navigation_verdict(url, own_origin_, user_gesture)) {
    case Navigation::load:
      return true;
    case Navigation::open_elsewhere:
      if (open_elsewhere_) {
        log::info(log_target, "window {} hands {} to the default browser", label_, without_query(url));
        open_elsewhere_(url);
        return false;
      }
      // With no `open_elsewhere_` function set, the link is refused and logged like any other.
      break;
    case Navigation::refuse:
      break;
  }
  log::warn(log_target, "window {} refused to load {}", label_, without_query(url));
  return false;
}

// The destroy signal can come more than once; the flag lets the callback run once. It is set
// first, so a callback that calls back into the window finds it closed.
void Window::forget_widgets() {
  if (closed_) return;
  closed_ = true;
  log::debug(log_target, "window {} closed", label_);
  if (callbacks_.destroyed) panic::guard([&] { callbacks_.destroyed(*this); });
}

Status Window::show() {
  if (closed_) return fail("the window is closed");
  gtk_widget_show(gtk_window_);
  return {};
}

// Presenting also shows a window that was hidden.
Status Window::set_focus() {
  if (closed_) return fail("the window is closed");
  gtk_window_present(GTK_WINDOW(gtk_window_));
  return {};
}

Status Window::hide() {
  if (closed_) return fail("the window is closed");
  gtk_widget_hide(gtk_window_);
  return {};
}

// This is GTK's own flag: a minimized or covered window still counts as visible.
bool Window::is_visible() const { return !closed_ && gtk_widget_get_visible(gtk_window_); }

bool Window::is_maximized() const { return !closed_ && gtk_window_is_maximized(GTK_WINDOW(gtk_window_)); }

void Window::request_attention() {
  if (!closed_) gtk_window_set_urgency_hint(GTK_WINDOW(gtk_window_), TRUE);
}

// Only a request: `on_delete` may keep the window, so do not assume it is closed on return.
void Window::close() {
  if (!closed_) gtk_window_close(GTK_WINDOW(gtk_window_));
}

void Window::destroy() {
  if (!closed_) gtk_widget_destroy(gtk_window_);
}

std::string Window::url() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

// Runs without a completion callback, so the script's result and its errors are dropped. The -1
// means the text ends at its NUL.
void Window::evaluate_in_bridge(const std::string& script) {
  if (closed_ || !view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, bridge_world, nullptr, nullptr, nullptr, nullptr);
}

GtkWindow* Window::gtk_window() const { return closed_ ? nullptr : GTK_WINDOW(gtk_window_); }

}  // namespace corvanta::shell
