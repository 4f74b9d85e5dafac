// Drives a tray icon's menu from outside the program, as a panel would: finds the process that
// exports a StatusNotifierItem on the session bus, reads its com.canonical.dbusmenu layout and
// sends a "clicked" event for an item chosen by its label.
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
  // The item's object path is /org/ayatana/NotificationItem/<indicator_id>.
  explicit DbusMenuClient(std::string indicator_id);

  // Waits (real time, bounded) until some connection on the session bus exports the item;
  // answers that connection's unique name.
  Result<std::string> wait_for_item(std::chrono::milliseconds timeout);

  // The item's "Title" property.
  Result<std::string> title();
  // The menu's top-level entries in order.
  Result<std::vector<DbusMenuItem>> items();
  // Sends "clicked" for the entry with this label.
  Status click(const std::string& label);

 private:
  std::string item_path() const;
  std::string indicator_id_;
  std::string owner_;
};

}  // namespace corvanta::testing
