// The constant data generated at build time (tools/embed_assets.cpp): the web interface's files
// and the decoded window and tray images.
#pragma once

#include <cstdint>
#include <span>

#include "shell/app_context.hpp"
#include "shell/asset_table.hpp"

namespace corvanta::shell::embedded {

AssetTable assets();       // from ui/dist
RgbaImage window_icon();   // icons/32x32.png
RgbaImage tray_icon();     // icons/SystemTrayIconMono.png

}  // namespace corvanta::shell::embedded
