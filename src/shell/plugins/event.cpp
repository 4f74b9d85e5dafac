/*
 * Registers the event commands and checks the event name before anything else is done with it.
 * emit and emit_to pass the payload on to the app handle; listen and unlisten touch no listener
 * here and only check the name, listen also handing out a number. Each handler keeps its own
 * command key, which goes into the text of a rejected call.
 */
#include "shell/plugins/event.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace corvanta::shell::plugins {
using nlohmann::json;

Status check_event_name(std::string_view name) {
  // The parameter is unsigned char because isalnum is undefined for negative values, which a plain
  // char can hold for bytes above 127.
  auto allowed = [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_'; };
  if (name.empty() || !std::ranges::all_of(name, allowed))
    return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  return {};
}

namespace {

Answer checked(std::string_view command, const std::string& event) {
  if (auto ok = check_event_name(event); !ok) return reject(invalid_args_text("event", command, ok.error().message()));
  return shell::ok();
}

Answer emit(std::string_view key, AppHandle& app, const std::string& event, const std::optional<json>& payload) {
  if (auto ok = checked(key, event); !ok) return ok;
  app.emit(event, payload.value_or(nullptr));
  return shell::ok();
}

// The target is a window's label, or {label}.
Answer emit_to(std::string_view key, AppHandle& app, const json& target, const std::string& event,
               const std::optional<json>& payload) {
  if (auto ok = checked(key, event); !ok) return ok;
  std::string label;
  // Both "main" and {"label": "main"} name the window main; a label that is not a text is refused
  // before anything is sent.
  if (target.is_string()) label = target.get<std::string>();
  else if (target.is_object() && target.contains("label") && target["label"].is_string())
    label = target["label"].get<std::string>();
  else return reject(invalid_args_text("target", key, "expected a window label"));
  app.emit_to(label, event, payload.value_or(nullptr));
  return shell::ok();
}

// The page keeps its listeners itself; a listener gets a number of its own.
Answer listen(std::string_view key, std::atomic<std::uint64_t>& next_id, const std::string& event) {
  if (auto ok = checked(key, event); !ok) return ok;
  // fetch_add gives the value before the increment, so the ids run 1, 2, 3 and no two calls share
  // one.
  return shell::ok(next_id.fetch_add(1));
}

}  // namespace

Plugin event_plugin() {
  return {"event", [](PluginSetup& setup) {
            // Shared by every copy of the listen handler, so the numbering holds across calls.
            auto next_id = std::make_shared<std::atomic<std::uint64_t>>(1);
            setup.command(
                "emit", Runs::task,
                [key = setup.key("emit")](std::reference_wrapper<AppHandle> app, std::string event,
                                          std::optional<json> payload) { return emit(key, app.get(), event, payload); },
                shell::app(), arg<std::string>("event"), optional_arg<json>("payload"));
            setup.command(
                "emit_to", Runs::task,
                [key = setup.key("emit_to")](std::reference_wrapper<AppHandle> app, json target, std::string event,
                                             std::optional<json> payload) {
                  return emit_to(key, app.get(), target, event, payload);
                },
                shell::app(), arg<json>("target"), arg<std::string>("event"), optional_arg<json>("payload"));
            setup.command(
                "listen", Runs::main,
                [key = setup.key("listen"), next_id](std::string event) { return listen(key, *next_id, event); },
                arg<std::string>("event"));
            // The id is taken as a number but not compared with those handed out.
            setup.command(
                "unlisten", Runs::main,
                [key = setup.key("unlisten")](std::string event, std::uint64_t) { return checked(key, event); },
                arg<std::string>("event"), arg<std::uint64_t>("eventId"));
          }};
}

}  // namespace corvanta::shell::plugins
