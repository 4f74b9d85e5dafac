// The process table, read from /proc: each process's id, parent id, name, process group and
// executable.
//
// Linux cuts the name it keeps for a process (`comm`) to 15 bytes, so "corvanta_orchestrator"
// would never be found under its own name there. The name this table reports is therefore the
// file name of the process's executable; when the executable cannot be read (another user's
// process, a kernel thread) it falls back to the first word of the command line and then to
// `comm`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace corvanta::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::string name;                   // raw bytes; may be invalid UTF-8
  std::optional<std::uint32_t> group;  // process-group id
  std::filesystem::path executable;   // empty when it cannot be read
  char state = '?';                   // as /proc reports it: R, S, D, Z (zombie), ...

  // A zombie has exited and only waits for its parent to collect its status.
  bool alive() const { return state != 'Z' && state != 'X' && state != 'x'; }
};

class ProcessTable {
 public:
  // Fails when /proc cannot be read at all.
  static Result<ProcessTable> open();

  // Reads every process again.
  void refresh();
  // Reads one process again (drops it when it is gone); answers whether it exists.
  bool refresh_pid(std::uint32_t pid);

  const ProcessEntry* find(std::uint32_t pid) const;
  // In ascending pid order.
  const std::vector<ProcessEntry>& processes() const { return entries_; }

 private:
  ProcessTable() = default;
  std::vector<ProcessEntry> entries_;
};

// One process from /proc, or nothing when it does not exist (or vanished while being read).
std::optional<ProcessEntry> read_process(std::uint32_t pid);

}  // namespace corvanta::platform
