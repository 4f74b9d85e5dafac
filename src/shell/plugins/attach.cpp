/*
 * Connects a PluginHost to the application through its hooks for calls, scripts, launches and
 * outside links, and builds the access control from the application's own data. The hooks are set
 * before the event loop runs and the launch hook refers to the host itself, not to a copy.
 */
#include "shell/plugins/attach.hpp"

#include <webkit2/webkit2.h>

#include "base/process_env.hpp"
#include "shell/grants/grant_table.hpp"

namespace corvanta::shell::plugins {

void attach(PluginHost& host, Application& app) {
  app.set_plugin_dispatcher(host.dispatcher());
  for (const auto& script : host.bridge_scripts()) app.add_bridge_script(script);
  app.on_launch([&host](AppHandle&, const LaunchInfo& launch) { host.launched(launch); });
  // Registered only when the host has a handler for outside links; otherwise the application's
  // hook is left untouched.
  if (host.outside_link()) app.on_outside_link(host.outside_link());
}

std::shared_ptr<const grants::AccessControl> access_control_for(const Application& app, AppHandle& handle) {
  const auto& context = app.context();
  // A context without a grant table gets a default-constructed one.
  grants::GrantTable table = context.grants ? *context.grants : grants::GrantTable{};
  auto home = process_env::get("HOME").value_or("/");
  return std::make_shared<const grants::AccessControl>(std::move(table), grants::PathVariables::from(handle.paths(), home),
                                                       std::vector<std::string>{context.own_origin()});
}

std::string web_engine_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

}  // namespace corvanta::shell::plugins
