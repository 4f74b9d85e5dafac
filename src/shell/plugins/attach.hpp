// Puts the plugins into the running shell: the shell's router hands them every "plugin:" call,
// their scripts run in each page's bridge world, they hear of every start, and the web links the
// main window does not load go to the plugin that opens them (the opener).
#pragma once

#include <memory>

#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

// Before `app.run()`; `host` must outlive the application's event loop.
void attach(PluginHost& host, Application& app);

// The access control of the application's grant: the table of the context, the folders of
// the application's handle and the user's home, the application's own pages as local pages.
std::shared_ptr<const grants::AccessControl> access_control_for(const Application& app, AppHandle& handle);

// "<WebKitGTK major>.<minor>.<micro>"
std::string web_engine_version();

}  // namespace corvanta::shell::plugins
