// The yardstick of bench_shell_interface: a bare WebKitGTK window, maximized as the program's
// is, that loads the same built interface from a folder under the same scheme (files by path,
// index.html for client-side routes, /web-settings.json from a file), with nothing else of the
// program around it. When the page has painted its first content it prints
//
//   paint <epoch ms of the first contentful paint>
//
// and ends. Usage: bench_bare_webview <dist folder> <web-settings.json>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string dist;
std::string settings;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const char* content_type(const std::string& path) {
  auto ends = [&](const char* s) { return path.size() >= std::strlen(s) && path.ends_with(s); };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::string body;
  std::string type = "application/json";
  if (path == "/web-settings.json") {
    body = settings;
  } else {
    std::string file = dist + (path == "/" ? "/index.html" : path);
    if (path.find("..") != std::string::npos || !g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) file = dist + "/index.html";
    body = read_file(file);
    type = content_type(file);
  }
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(answer, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Asks the page for its first contentful paint until it has one.
gboolean poll_paint(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  webkit_web_view_evaluate_javascript(
      view,
      "(() => { const p = performance.getEntriesByName('first-contentful-paint')[0];"
      " return p ? performance.timeOrigin + p.startTime : 0; })()",
      -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!value) return;
        double at = jsc_value_to_double(value);
        g_object_unref(value);
        if (at > 0) {
          std::printf("paint %.3f\n", at);
          std::fflush(stdout);
          gtk_main_quit();
        }
      },
      nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <dist folder> <web-settings.json>\n", argv[0]);
    return 2;
  }
  dist = argv[1];
  settings = read_file(argv[2]);
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "corvanta", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "corvanta");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "corvanta");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_window_maximize(GTK_WINDOW(window));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "corvanta://localhost/");
  gtk_widget_show_all(window);
  g_timeout_add(20, poll_paint, view);
  gtk_main();
  return 0;
}
