// An application handle with folders of the test's choosing, empty ones included (a folder the
// platform could not resolve); it sends nothing anywhere.
#pragma once

#include <nlohmann/json.hpp>

#include "base/app_handle.hpp"

namespace corvanta::testing {

class BareApp final : public AppHandle {
 public:
  explicit BareApp(Clock& clock, AppPaths paths = {}) : AppHandle(std::move(paths), clock, nullptr) {}
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
  void exit(int) override {}
  void restart() override {}
};

}  // namespace corvanta::testing
