// One start of the program as the shell reports it: the first one in this process, or a second
// launch that another process handed over to the running one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvanta::shell {

struct LaunchInfo {
  std::vector<std::string> arguments;  // without the program's name
  std::filesystem::path working_directory;
  bool second_launch = false;
};

}  // namespace corvanta::shell
