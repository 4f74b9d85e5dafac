/*
 * Keeps what a program does to its tray icons: each icon holds its latest handler and menu and a
 * log of those calls behind its own mutex, and the tray maps ids to icons shared with the test.
 */
#include "support/recording_tray.hpp"

namespace corvanta::testing {

void RecordingTrayIcon::on_menu_event(desktop::MenuHandler handler) {
  std::lock_guard g(mutex_);
  handler_ = std::move(handler);
  calls_.emplace_back("on_menu_event");
}

Status RecordingTrayIcon::set_menu(const desktop::Menu& menu) {
  std::lock_guard g(mutex_);
  calls_.emplace_back("set_menu");
  if (fail_) {
    // The exchange disarms the failure, so it hits one call. That call is logged, but the menu
    // attached before stays.
    auto text = *std::exchange(fail_, std::nullopt);
    return fail(text);
  }
  menu_ = menu;
  return {};
}

void RecordingTrayIcon::fail_set_menu(std::string text) {
  std::lock_guard g(mutex_);
  fail_ = std::move(text);
}

std::optional<desktop::Menu> RecordingTrayIcon::menu() const {
  std::lock_guard g(mutex_);
  return menu_;
}

std::vector<std::string> RecordingTrayIcon::calls() const {
  std::lock_guard g(mutex_);
  return calls_;
}

bool RecordingTrayIcon::click(std::string_view item_id) {
  desktop::MenuHandler handler;
  {
    std::lock_guard g(mutex_);
    // Copied so that the handler runs unlocked; one that calls set_menu on this icon would
    // otherwise block on the mutex.
    handler = handler_;
  }
  if (!handler) return false;
  handler(item_id);
  return true;
}

std::shared_ptr<RecordingTrayIcon> RecordingTray::add_icon(const std::string& id) {
  std::lock_guard g(mutex_);
  auto icon = std::make_shared<RecordingTrayIcon>();
  icons_[id] = icon;
  return icon;
}

std::shared_ptr<desktop::TrayIcon> RecordingTray::icon(std::string_view id) {
  std::lock_guard g(mutex_);
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second;
}

}  // namespace corvanta::testing
