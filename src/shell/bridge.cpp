/*
 * Turns one text message of the page into an Invocation and hands it to the router. The reply
 * callback is wrapped in the call's Responder before anything is parsed, so a malformed message is
 * answered by the same path as a routed call. Events travel the other way, as script text.
 */
#include "shell/bridge.hpp"

#include <nlohmann/json.hpp>


namespace corvanta::shell {

using nlohmann::json;

std::string reply_envelope(const Answer& answer) {
  nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
  if (answer) envelope["ok"] = *answer;
  else envelope["err"] = answer.error().message();
  // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD; the default
  // handler would throw here and the page would get no envelope.
  return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void handle_bridge_message(const CallRouter& router, AppHandle& app, std::shared_ptr<CallerWindow> window,
                           std::string_view view_url, std::string_view text, std::function<void(std::string)> reply) {
  Invocation call;
  call.respond = Responder([reply = std::move(reply)](Answer answer) { reply(reply_envelope(answer)); });
  // The false turns a syntax error into a discarded value instead of an exception.
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    call.respond(reject("malformed message on the native bridge"));
    return;
  }
  call.command = message["cmd"].get<std::string>();
  if (auto args = message.find("args"); args != message.end()) call.args = *args;
  if (auto url = message.find("url"); url != message.end() && url->is_string()) {
    auto claimed = url->get<std::string>();
    // A claim of another origin does not end the call: page stays empty, which the router refuses
    // for a client command, while a plugin call still goes out.
    if (!claimed.empty() && origin_of(claimed) == origin_of(view_url)) call.page = std::move(claimed);
  }
  call.window = std::move(window);
  router.route(std::move(call), app);
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  // The && makes the script do nothing where the function is not defined, and dump() quotes and
  // escapes the event name as a string literal.
  return "globalThis.__corvantaDeliver && globalThis.__corvantaDeliver(" + json(std::string(event)).dump() + ", " +
         std::string(payload_json) + ");";
}

}  // namespace corvanta::shell
