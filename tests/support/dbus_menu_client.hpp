// Drives a tray icon's menu from outside the program, as a panel would: finds the StatusNotifierItem
// that a program exports on the session bus, reads its com.canonical.dbusmenu layout and sends a
// "clicked" event for an item chosen by its label.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace corvanta::testing {

struct DbusMenuItem {
  int id = 0;
  std::string label;  // empty for a separator
  bool enabled = true;
  bool separator = false;
};

class DbusMenuClient {
 public:
  // The item's object path is /org/ayatana/NotificationItem/<indicator_id>, exported by the
  // connection that owns `bus_name` (the program's well-known name).
  DbusMenuClient(std::string indicator_id, std::string bus_name);

  // Waits (real time, bounded) until the owner of the bus name exports the item; answers the
  // owner's unique name.
  Result<std::string> wait_for_item(std::chrono::milliseconds timeout);

  // Waits (real time, bounded) until the item is exported and its menu has entries: the menu is
  // the last thing a program sets up.
  Status wait_for_entries(std::chrono::milliseconds timeout);

  // The item's "Title" property.
  Result<std::string> title();
  // The menu's top-level entries in order.
  Result<std::vector<DbusMenuItem>> items();
  // Sends "clicked" for the entry with this label.
  Status click(const std::string& label);

 private:
  std::string item_path() const;
  std::string indicator_id_;
  std::string bus_name_;
  std::string owner_;
};

}  // namespace corvanta::testing
