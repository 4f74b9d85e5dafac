// A child process started as the leader of a process group of its own, its standard input,
// output and error on pipes. The group can be killed as a whole, and the leader checked for
// exit without waiting.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace corvanta::orchestrator {

class GroupChild {
 public:
  // Starts `program` with no arguments and exactly `environment` ("NAME=value" entries). The
  // child gets default signal handling and an empty signal mask, and no descriptor of this
  // process other than its three pipes.
  static Result<GroupChild, std::error_code> spawn(const std::string& program, const std::vector<std::string>& environment);

  GroupChild(GroupChild&& other) noexcept;
  GroupChild& operator=(GroupChild&& other) noexcept;
  GroupChild(const GroupChild&) = delete;
  GroupChild& operator=(const GroupChild&) = delete;
  // Closes the pipes still held. Neither kills nor waits; a leader not yet collected is collected
  // in the background whenever it exits, so it never lingers as a zombie.
  ~GroupChild();

  pid_t pid() const { return pid_; }

  // Hands over the read end of the output pipes (-1 once taken).
  int take_stdout();
  int take_stderr();

  // The raw wait status once the leader has exited, nothing while it runs. The status is kept, so
  // later checks answer the same.
  Result<std::optional<int>, std::error_code> try_wait();

  // SIGKILL to every process of the group.
  Result<void, std::error_code> kill_group();

 private:
  GroupChild() = default;
  void release();

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::optional<int> status_;
};

}  // namespace corvanta::orchestrator
