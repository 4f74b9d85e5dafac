/*
 * Passes events, exit and restart straight on to the application, turning each event's payload
 * into JSON text on the way.
 */
#include "shell/shell_handle.hpp"

#include <nlohmann/json.hpp>

#include "shell/application.hpp"

namespace corvanta::shell {

namespace {
// Invalid UTF-8 in a payload becomes the replacement character; with the default handler dump
// would throw. The -1 keeps the text on one line.
std::string text_of(const nlohmann::ordered_json& payload) {
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
}  // namespace

// The application is held by reference and must outlive the handle.
ShellHandle::ShellHandle(Application& application, AppPaths paths, Clock& clock, std::shared_ptr<Runtime> runtime)
    : AppHandle(std::move(paths), clock, std::move(runtime)), application_(application) {}

void ShellHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  application_.emit(event, text_of(payload));
}

void ShellHandle::emit_to(std::string_view window_label, std::string_view event, const nlohmann::ordered_json& payload) {
  application_.emit_to(window_label, event, text_of(payload));
}

void ShellHandle::exit(int code) { application_.exit(code); }

void ShellHandle::restart() { application_.restart(); }

}  // namespace corvanta::shell
