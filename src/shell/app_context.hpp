// The start-up bundle of the desktop shell: the application's configuration (compiled in from
// app-config/corvanta.json with the build settings filled in), the package information, the
// window and tray images and the embedded web assets. Built once on the context thread before
// the application exists, never changed afterwards.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/asset_table.hpp"
#include "shell/web_settings.hpp"

namespace corvanta::shell {

namespace grants {
struct GrantTable;
}

// Raw pixels, 4 bytes (R, G, B, A) a pixel, rows without padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> rgba;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // the embedded page it opens, e.g. "index.html"
  int width = 800;   // logical pixels, the size when not maximized
  int height = 600;
  bool maximized = false;
  bool visible_at_start = true;
  bool focused_at_start = true;
  bool throttle_when_hidden = true;  // false: timers and scripts run at full rate while hidden
};

struct TrayConfig {
  std::optional<std::string> id;  // none: the shell names the icon "main"
  std::string image;
  bool template_image = false;
};

struct PagesConfig {
  std::string scheme;      // the asset scheme, e.g. "corvanta"
  std::string host;        // "localhost"
  std::string dev_server;  // a development build loads the interface from here
  std::string assets;      // the front-end output folder, relative to app-config/
  std::optional<std::string> content_security_policy;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::vector<std::string> authors;
  std::string description;
  std::string package;  // the program's own package name
};

struct ApplicationConfiguration {
  std::string product_name;
  std::string executable;
  std::string identifier;
  std::vector<WindowConfig> windows;
  TrayConfig tray;
  PagesConfig pages;
  std::vector<std::string> bundle_icons;
  // The outside services the web interface talks to (a development build may replace them).
  ServiceAddresses services;
  // Plugin settings: plugin name → its JSON document as text. Plugins not listed use defaults.
  std::map<std::string, std::string, std::less<>> plugins;

  const WindowConfig* window(std::string_view label) const;
  // The origin of the window's own pages: "<scheme>://<host>", or the development server's.
  std::string own_origin(bool dev_server) const;
  // The address a window opens.
  std::string start_url(const WindowConfig& window, bool dev_server) const;
};

struct AppContext {
  ApplicationConfiguration config;
  PackageInfo package;
  RgbaImage window_icon;  // 32 x 32
  RgbaImage tray_icon;    // 400 x 400, black with the shape in its alpha channel
  AssetTable assets;
  std::shared_ptr<const grants::GrantTable> grants;  // the resolved access-control grant
  bool dev_server = false;  // a development build: pages from the development server

  std::string own_origin() const { return config.own_origin(dev_server); }
};

// Reads a configuration document (the form of app-config/corvanta.json).
Result<ApplicationConfiguration> parse_configuration(std::string_view document, PackageInfo* package = nullptr);

// The compiled-in document, build settings filled in.
std::string_view configuration_document();

// Builds the context from the compiled-in configuration and images around `assets`.
Result<AppContext> build_app_context(AssetTable assets);

}  // namespace corvanta::shell
