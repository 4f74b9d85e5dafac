// What the real-window cases that connect and link datasets share: a data source form's fields,
// choosing from its selects, and reading the fixture hub's state.
#pragma once

#include "ehr_window.hpp"

namespace corvanta::testing {

class ConnectWindow : public RealWindow {
 protected:
  // The input of a data source form's field.
  static std::string field_input(const std::string& field) { return "//div[@data-field='" + field + "']//input"; }
  // Opens a form field's select and chooses the option with that value.
  Status choose(const std::string& field, const std::string& value) {
    if (auto opened = click("//div[@data-field='" + field + "']//div[@role='combobox']"); !opened) return opened;
    // Pressed through the page: a pointer click can land on a neighbour while the menu still moves.
    const std::string option = "//li[@data-value='" + value + "']";
    if (auto shown = page_eventually(session_->driver(), "return !!document.evaluate(" + json(option).dump() + ", document, null, 9, null).singleNodeValue;"); !shown)
      return std::unexpected(shown.error());
    if (auto chosen = press(option); !chosen) return chosen;
    // The menu's backdrop takes clicks until it has gone.
    auto closed = page_eventually(session_->driver(), "return !document.querySelector('.MuiPopover-root, .MuiMenu-root');");
    if (!closed) return std::unexpected(closed.error());
    return {};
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
  // Opens a page of the interface by its address, inside the running page (a reload would sign
  // the page in again from its stored session first).
  void open_page(const std::string& path) {
    auto opened = open_in_app(path);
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
