// Desktop notifications for the web interface, through the notification service of the user's
// session (org.freedesktop.Notifications on the session bus). The desktop asks no permission,
// so permission is always granted.
//   notify, show {options: {title, body?, icon?}} -> null     batch {notifications: [options]}
//   is_permission_granted -> true   request_permission, permission_state -> "granted"
//   check_permissions -> {display: "granted"}
//   cancel, remove_active {notifications}, register_action_types {types},
//   create_channel {...}, delete_channel {id}, register_listener {event}, remove_listener {...}
//     -> null (nothing to do on this desktop)
//   get_active, get_pending, list_channels -> []
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "shell/plugins/plugin_host.hpp"

namespace corvanta::shell::plugins {

struct Notification {
  std::string title;
  std::string body;
  std::string icon;  // an icon name or file; empty for the application's
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Blocking (a bus call); called on the blocking pool.
  virtual Status show(const Notification& notification) = 0;
};

// The session's notification service; `app_name` names the sender.
std::shared_ptr<Notifier> desktop_notifier(std::string app_name);

Result<Notification> notification_of(const nlohmann::json& options);

Plugin notification_plugin(std::shared_ptr<Notifier> notifier);

}  // namespace corvanta::shell::plugins
