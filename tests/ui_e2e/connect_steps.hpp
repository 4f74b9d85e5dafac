// What the real-window cases that connect and link datasets share: typing into a form's inputs,
// choosing from its selects, and reading the fixture hub's state.
#pragma once

#include "ehr_window.hpp"

namespace corvanta::testing {

class ConnectWindow : public RealWindow {
 protected:
  // Types into the element an XPath expression finds.
  Status type(const std::string& xpath, const std::string& text) {
    auto found = session_->driver().command("POST", "/element", {{"using", "xpath"}, {"value", xpath}});
    if (!found) return std::unexpected(found.error());
    auto element = found->begin().value().get<std::string>();
    auto typed = session_->driver().command("POST", "/element/" + element + "/value", {{"text", text}});
    if (!typed) return std::unexpected(typed.error());
    return {};
  }
  // The input of a data source form's field.
  static std::string field_input(const std::string& field) { return "//div[@data-field='" + field + "']//input"; }
  // Opens a form field's select and chooses the option with that value.
  Status choose(const std::string& field, const std::string& value) {
    if (auto opened = click("//div[@data-field='" + field + "']//div[@role='combobox']"); !opened) return opened;
    return click("//li[@data-value='" + value + "']");
  }
  // Polls a control answer until `done` holds; answers the last one.
  json control_until(const std::string& what, const std::function<bool(const json&)>& done, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    json last;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto got = server_->control("GET", what)) {
        last = *got;
        if (done(last)) return last;
      }
      std::this_thread::sleep_for(100ms);
    }
    return last;
  }
  // Opens a page of the interface by its address.
  void open_page(const std::string& path) {
    auto opened = session_->driver().navigate("corvanta://localhost" + path);
    ASSERT_TRUE(opened) << opened.error().message();
  }
  // The text content (line breaks kept) of the element with that test id, once it is shown.
  Result<std::string> content_of(const std::string& test_id) {
    auto text = page_eventually(session_->driver(),
                                "const e = document.querySelector('[data-testid=' + JSON.stringify(" + json(test_id).dump() + ") + ']'); return e ? e.textContent : null;",
                                30s);
    if (!text) return std::unexpected(text.error());
    return text->get<std::string>();
  }
};

}  // namespace corvanta::testing
