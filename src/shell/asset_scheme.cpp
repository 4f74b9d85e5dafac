/*
 * Answers requests for the application's own scheme from the embedded assets. A request arrives on
 * the main thread, is looked up and unpacked in a runtime task, and travels back through
 * `main_thread::post`, because the WebKit objects are to be used on the main thread. One
 * SchemeState, left unchanged after registration, carries what the tasks need.
 */
#include "shell/asset_scheme.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/runtime.hpp"
#include "shell/main_thread.hpp"
#include "shell/web_settings.hpp"

namespace corvanta::shell {

namespace {

// Belongs to the scheme's registration, which deletes it. The table and the runtime are borrowed
// and must outlive the last request.
struct SchemeState {
  const AssetTable* table;
  std::string own_origin;
  std::string policy;
  Runtime* runtime;
  std::string web_settings;
};

void finish(WebKitURISchemeRequest* request, AssetResponse response) {
  // The body moves to the heap and GBytes uses it in place, so a large asset is not copied again;
  // the free function deletes it once the bytes are released.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(answer, guint(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  if (!response.headers.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  // Pairs with the reference taken in `on_request`.
  g_object_unref(request);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<SchemeState*>(data);
  // The answer comes after this handler has returned, so the request needs a reference until
  // `finish`.
  g_object_ref(request);
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  state->runtime->post([state, request, path = std::move(path)] {
    // The settings path is tested first, so an asset of the same name is not reached.
    auto response = path == web_settings_path ? web_settings_response(state->web_settings)
                                              : serve_asset(*state->table, path, state->own_origin, state->policy);
    main_thread::post([request, response = std::move(response)]() mutable { finish(request, std::move(response)); });
  });
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const std::string& scheme, const AssetTable& table,
                           std::string own_origin, std::string content_security_policy, Runtime& runtime,
                           std::string web_settings) {
  auto* state = new SchemeState{&table, std::move(own_origin), std::move(content_security_policy), &runtime,
                                std::move(web_settings)};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, state,
                                         [](gpointer p) { delete static_cast<SchemeState*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace corvanta::shell
