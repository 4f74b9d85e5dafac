/*
 * Decides which dispatcher gets a call, or settles it with a refusal. Plugin keys leave first,
 * then the command must exist, and only then is the caller checked, so an unknown name is reported
 * as not found whoever calls it.
 */
#include "shell/call_router.hpp"

#include <fmt/format.h>

namespace corvanta::shell {

std::optional<std::string> foreign_caller_refusal(std::string_view command, std::string_view window_label,
                                                  std::string_view page, std::string_view main_window,
                                                  std::string_view own_origin) {
  const std::string own = origin_of(own_origin);
  // An empty own origin must refuse: without that test, a page with no readable origin would
  // compare equal to it.
  if (window_label == main_window && !own.empty() && origin_of(page) == own) return std::nullopt;
  return fmt::format("Command {} is accepted only from the application's own pages in its main window", command);
}

std::string not_allowed_text(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }

void CallRouter::route(Invocation call, AppHandle& app) const {
  if (call.command.starts_with("plugin:")) {
    if (plugins) plugins(std::move(call));
    else call.respond(fail(not_allowed_text(call.command)));
    return;
  }
  if (!commands || !commands->contains(call.command)) {
    call.respond(fail(not_found_text(call.command)));
    return;
  }
  // A call without a window gets an empty label, which does not match a main window that has a
  // name.
  const std::string label = call.window ? call.window->label() : std::string();
  if (auto refusal = foreign_caller_refusal(call.command, label, call.page, main_window, own_origin)) {
    call.respond(fail(std::move(*refusal)));
    return;
  }
  // The result can be dropped, as contains() has already found the name.
  commands->dispatch(call, app);
}

}  // namespace corvanta::shell
