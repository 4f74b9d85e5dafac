// The URL scheme under which the window's own pages are served from the embedded assets,
// registered secure and CORS-enabled (so crypto.subtle and the clipboard work in the pages).
#pragma once

#include <string>

#include "shell/asset_table.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace corvanta {
class Runtime;
}

namespace corvanta::shell {

// Each request is served as a task of `runtime` (decompressing), answered on the main thread.
// `table` must outlive the context. Every response carries `content_security_policy` as its
// "Content-Security-Policy" header unless it is empty. The path /web-settings.json answers
// `web_settings`.
void register_asset_scheme(WebKitWebContext* context, const std::string& scheme, const AssetTable& table,
                           std::string own_origin, std::string content_security_policy, Runtime& runtime,
                           std::string web_settings);

}  // namespace corvanta::shell
