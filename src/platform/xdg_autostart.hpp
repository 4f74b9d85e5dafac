// Launch at login on Linux desktops: an XDG autostart entry `<config home>/autostart/<id>.desktop`
// that runs the program, without extra arguments, when the user logs in.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace corvanta::platform {

class XdgAutostart {
 public:
  // `name` is the entry's `Name=`; `executable` is what it runs.
  XdgAutostart(std::string identifier, std::string name, std::filesystem::path executable);

  // The entry's path, from the XDG configuration folder as it is when called.
  std::filesystem::path entry_path() const;

  // Writes the entry (an existing one is replaced). An error names the file and the cause.
  Status enable() const;
  // Removes the entry; a missing entry is success.
  Status disable() const;
  // Whether an entry exists that a session would start (not marked `Hidden=true`).
  bool is_enabled() const;

 private:
  std::string identifier_;
  std::string name_;
  std::filesystem::path executable_;
};

}  // namespace corvanta::platform
