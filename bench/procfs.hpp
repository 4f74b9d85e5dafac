// Reading the program's processes from /proc, for the benchmarks that measure them.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::bench {

// Finds a process's children and further descendants by scanning /proc, where processes may come
// and go during the scan. A file that can't be opened reads as empty text, which children_of takes
// as a process to pass over.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    auto name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    auto stat = read_file(entry.path() / "stat");
    // The command name may itself hold blanks or parentheses, so fields are counted from the last
    // one: "42 (a) b) S 7" leaves "S 7", state then parent.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) out.push_back(std::stoi(name));
  }
  return out;
}

inline std::vector<pid_t> with_descendants(pid_t root) {
  std::vector<pid_t> all{root};
  // The list grows while it is walked, so each found child is searched in turn; an index stays
  // valid when push_back reallocates.
  for (std::size_t i = 0; i < all.size(); ++i)
    for (pid_t child : children_of(all[i])) all.push_back(child);
  return all;
}

// The process's name (/proc/<pid>/comm, at most 15 characters).
inline std::string comm(pid_t pid) {
  auto text = read_file("/proc/" + std::to_string(pid) + "/comm");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace corvanta::bench
