// Where a call of the web interface goes. Keys "plugin:<plugin>|<command>" are the shell's and
// plugins' commands, which pass the access-control grant first; bare names are the client's
// own commands. Those need no grant, but they read the master key, the proxy password and the
// log, so they are accepted only from the main window showing the application's own pages.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "shell/command_table.hpp"

namespace corvanta::shell {

// Runs (and settles) a call of a shell or plugin command; it makes the grant check itself.
using PluginDispatcher = std::function<void(Invocation)>;

// Origins are read by the program's URL reader: "scheme://host[:port]", empty when the URL has
// no authority or carries user information.
using corvanta::origin_of;

// The refusal of a client's command called from elsewhere than `main_window` showing a page of
// `own_origin`; nothing when the caller may call it.
std::optional<std::string> foreign_caller_refusal(std::string_view command, std::string_view window_label,
                                                  std::string_view page, std::string_view main_window,
                                                  std::string_view own_origin);

// "Command {key} not allowed by ACL"
std::string not_allowed_text(std::string_view key);

struct CallRouter {
  const CommandTable* commands = nullptr;
  PluginDispatcher plugins;  // none: every plugin command is refused
  std::string main_window = "main";
  std::string own_origin;

  // Settles the call, now or later (task commands, plugins).
  void route(Invocation call, AppHandle& app) const;
};

}  // namespace corvanta::shell
