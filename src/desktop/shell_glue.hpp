// The desktop hooks attached to the live shell: its windows seen through desktop::Window, the
// tray icon `main` created before setup, the setup, window-event, run-event and second-launch
// hooks, and the desktop's own native command.
#pragma once

#include <memory>

#include "desktop/services.hpp"
#include "desktop/tray_indicator.hpp"
#include "shell/application.hpp"
#include "shell/command_table.hpp"

namespace corvanta::desktop {

class LiveDesktop {
 public:
  LiveDesktop(shell::Application& application, Services services);
  LiveDesktop(const LiveDesktop&) = delete;
  LiveDesktop& operator=(const LiveDesktop&) = delete;

  // Registers the hooks on the application (before it runs).
  void attach();

  Desktop& desktop() { return desktop_; }

 private:
  void create_tray_icon();

  shell::Application& application_;
  std::shared_ptr<IndicatorTray> tray_;
  Desktop desktop_;
};

// The desktop's own native command: set_auto_launch_if_first_launch.
void add_desktop_commands(shell::CommandTable& table);

// The tray icon's name on the session bus: the application identifier with every character
// that an object path cannot hold replaced by "_".
std::string indicator_id(std::string_view identifier);

}  // namespace corvanta::desktop
