// The live tray: Ayatana AppIndicator icons (StatusNotifierItem) whose menus are GTK menus,
// exported on the session bus as com.canonical.dbusmenu. Main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "desktop/tray.hpp"

namespace corvanta::desktop {

struct TrayImage {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> rgba;  // 4 bytes a pixel, rows without padding
};

class IndicatorTray final : public Tray {
 public:
  IndicatorTray();
  ~IndicatorTray() override;
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  // Creates the icon `id`. `indicator_id` names it on the bus; `image` is written as a PNG into
  // `image_dir`, from where the tray host loads it. The icon is shown with `title` as its name.
  Result<std::shared_ptr<TrayIcon>> create_icon(const std::string& id, const std::string& indicator_id,
                                                const TrayImage& image, const std::filesystem::path& image_dir,
                                                const std::string& title);

  std::shared_ptr<TrayIcon> icon(std::string_view id) override;

 private:
  std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> icons_;
};

}  // namespace corvanta::desktop
