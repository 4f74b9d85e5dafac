#include "shell/plugins/event.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace corvanta::shell::plugins {
using nlohmann::json;

Status check_event_name(std::string_view name) {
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

}  // namespace

Plugin event_plugin() {
  return {"event", [](PluginSetup& setup) {
            auto next_id = std::make_shared<std::atomic<std::uint64_t>>(1);
            const auto emit_key = setup.key("emit");
            setup.command(
                "emit", Runs::task,
                [emit_key](std::reference_wrapper<AppHandle> app, std::string event, std::optional<json> payload) -> Answer {
                  if (auto ok = checked(emit_key, event); !ok) return ok;
                  app.get().emit(event, payload.value_or(nullptr));
                  return shell::ok();
                },
                shell::app(), arg<std::string>("event"), optional_arg<json>("payload"));

            const auto emit_to_key = setup.key("emit_to");
            setup.command(
                "emit_to", Runs::task,
                [emit_to_key](std::reference_wrapper<AppHandle> app, json target, std::string event,
                              std::optional<json> payload) -> Answer {
                  if (auto ok = checked(emit_to_key, event); !ok) return ok;
                  std::string label;
                  if (target.is_string()) label = target.get<std::string>();
                  else if (target.is_object() && target.contains("label") && target["label"].is_string())
                    label = target["label"].get<std::string>();
                  else return reject(invalid_args_text("target", emit_to_key, "expected a window label"));
                  app.get().emit_to(label, event, payload.value_or(nullptr));
                  return shell::ok();
                },
                shell::app(), arg<json>("target"), arg<std::string>("event"), optional_arg<json>("payload"));

            const auto listen_key = setup.key("listen");
            setup.command(
                "listen", Runs::main,
                [listen_key, next_id](std::string event) -> Answer {
                  if (auto ok = checked(listen_key, event); !ok) return ok;
                  return shell::ok(next_id->fetch_add(1));
                },
                arg<std::string>("event"));

            const auto unlisten_key = setup.key("unlisten");
            setup.command(
                "unlisten", Runs::main,
                [unlisten_key](std::string event, std::uint64_t) -> Answer { return checked(unlisten_key, event); },
                arg<std::string>("event"), arg<std::uint64_t>("eventId"));
          }};
}

}  // namespace corvanta::shell::plugins
