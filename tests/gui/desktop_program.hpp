// The real program started as a child for one test: its own XDG folders, extra environment,
// standard output and error kept in files, and its exit awaited with a bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/dbus_menu_client.hpp"

namespace corvanta::testing {

// The log lines' messages of a run's standard output, "[target] message" each, in order (the
// date, time and level dropped).
std::vector<std::string> log_messages(const std::string& out);

// Waits (real time, checking every 50 ms) until `done` holds; false on time-out.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The processes of a process group that still run: killed ones whose parent has gone may stay
// zombies for a while (a container's first process need not collect them); they do not count.
std::vector<pid_t> running_members(pid_t group);

// The program's tray icon, named on the bus from the build's application identifier as the
// program names it.
DbusMenuClient program_tray();

class DesktopProgram {
 public:
  // `home` holds the program's XDG folders; `env` is laid over the test's environment.
  DesktopProgram(const std::filesystem::path& home, std::map<std::string, std::string> env = {});
  ~DesktopProgram();  // a program still running is killed
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  static std::filesystem::path executable();

  // Waits for the exit; answers the exit code (128 + signal for a signal), or nothing on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  // Waits until standard output holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;

  std::string out() const;
  std::string err() const;
  // The log lines' messages of standard output, "[target] message" each, in order.
  std::vector<std::string> log_messages() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace corvanta::testing
