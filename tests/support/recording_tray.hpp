// A tray for tests: icons added by id record the menu attached to them and the handler given to
// them, and `click` chooses an item as the user would.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tray.hpp"

namespace corvanta::testing {

class RecordingTrayIcon final : public desktop::TrayIcon {
 public:
  void on_menu_event(desktop::MenuHandler handler) override;
  Status set_menu(const desktop::Menu& menu) override;

  // The next set_menu fails with this text.
  void fail_set_menu(std::string text);
  // The attached menu, if any.
  std::optional<desktop::Menu> menu() const;
  // Calls in order: "on_menu_event", "set_menu".
  std::vector<std::string> calls() const;
  // Chooses the item: the registered handler receives its id. Answers false without a handler.
  bool click(std::string_view item_id);

 private:
  mutable std::mutex mutex_;
  desktop::MenuHandler handler_;
  std::optional<desktop::Menu> menu_;
  std::optional<std::string> fail_;
  std::vector<std::string> calls_;
};

class RecordingTray final : public desktop::Tray {
 public:
  std::shared_ptr<RecordingTrayIcon> add_icon(const std::string& id);
  std::shared_ptr<desktop::TrayIcon> icon(std::string_view id) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<RecordingTrayIcon>, std::less<>> icons_;
};

}  // namespace corvanta::testing
