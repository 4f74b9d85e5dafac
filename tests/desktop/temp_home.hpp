// A temporary HOME with no XDG folder overrides for one test; the old values come back after.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/process_env.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::testing {

class TempHome {
 public:
  TempHome() {
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) saved_.emplace_back(v, process_env::get(v));
    process_env::set("HOME", dir_.path().string());
    process_env::unset("XDG_CONFIG_HOME");
    process_env::unset("XDG_DATA_HOME");
  }
  ~TempHome() {
    for (const auto& [name, value] : saved_) {
      if (value) process_env::set(name, *value);
      else process_env::unset(name);
    }
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace corvanta::testing
