// An application handle for fuzz targets: no runtime, no folders, events dropped.
#pragma once

#include "base/app_handle.hpp"
#include "base/clock.hpp"

namespace corvanta::fuzz {

class QuietApp final : public AppHandle {
 public:
  QuietApp() : AppHandle(AppPaths{}, system_clock(), nullptr) {}
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
  void exit(int) override {}
  void restart() override {}
};

}  // namespace corvanta::fuzz
