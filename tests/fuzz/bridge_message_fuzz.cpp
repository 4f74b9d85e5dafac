// The bridge's message reader: every message is answered exactly once, at once for a command that
// runs on the main thread, with an envelope of exactly "ok" or "err"; a client command answers
// "ok" only for a message from the main window whose page has the application's own origin, and
// with the very arguments the page sent.
#include <nlohmann/json.hpp>

#include "fuzz_app.hpp"
#include "fuzz_check.hpp"
#include "shell/bridge.hpp"

using namespace corvanta;
using namespace corvanta::shell;
using nlohmann::json;

namespace {

constexpr std::string_view kOwn = "corvanta://localhost";

class Window final : public CallerWindow {
 public:
  explicit Window(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Status show() override { return {}; }
  Status set_focus() override { return {}; }

 private:
  std::string label_;
};

const CommandTable& commands() {
  static const CommandTable table = [] {
    CommandTable t;
    t.add("echo", Runs::main, [](json value) -> Answer { return ok(answer_json(std::move(value))); }, arg<json>("value"));
    return t;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::QuietApp app;
  auto input = fuzz::text_of(data, size);
  // The first byte picks the sending window and the page its view shows.
  bool main_window = size > 0 && (data[0] & 1);
  std::string view_url = size > 0 && (data[0] & 2) ? "https://elsewhere.example/page" : "corvanta://localhost/index.html";
  if (size > 0) input.remove_prefix(1);

  CallRouter router;
  router.commands = &commands();
  router.own_origin = std::string(kOwn);
  int replies = 0;
  std::string envelope;
  handle_bridge_message(router, app, std::make_shared<Window>(main_window ? "main" : "other"), view_url, input,
                        [&](std::string reply) {
                          ++replies;
                          envelope = std::move(reply);
                        });
  FUZZ_CHECK(replies == 1, "every message is answered exactly once");
  auto answer = json::parse(envelope, nullptr, false);
  FUZZ_CHECK(answer.is_object() && answer.size() == 1 && (answer.contains("ok") || answer.contains("err")),
             "an envelope of exactly ok or err");
  if (answer.contains("err")) {
    FUZZ_CHECK(answer["err"].is_string(), "a refusal is a text");
    return 0;
  }
  auto message = json::parse(input, nullptr, false);
  FUZZ_CHECK(message.is_object() && message.value("cmd", json()) == "echo", "only the command that was called answers");
  FUZZ_CHECK(main_window, "a client command answers only the main window");
  FUZZ_CHECK(message.contains("url") && message["url"].is_string() && origin_of(message["url"].get<std::string>()) == kOwn &&
                 origin_of(view_url) == kOwn,
             "a client command answers only the application's own pages");
  FUZZ_CHECK(answer["ok"] == message["args"]["value"], "the command gets the arguments the page sent");
  return 0;
}
