/*
 * Runs the built program as a child process and lets tests observe it from outside. The
 * constructor spawns it with its output going to files, and the waiting methods poll those files
 * or the process state until a deadline. `wait_exit` is the one place that collects the exit
 * status; `running` and the destructor go through it. The free functions help with log lines,
 * process groups and the tray menu.
 */
#include "desktop_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "base/process_env.hpp"
#include "build_settings.hpp"
#include "platform/process_table.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::testing {
namespace fs = std::filesystem;

// Programs given the same `home` share their data, configuration and cache folders, which a second
// launch needs to meet the first. The counter gives each one its own `run-0`, `run-1` and so on,
// so their output stays apart.
DesktopProgram::DesktopProgram(const fs::path& home, std::map<std::string, std::string> env) {
  static std::atomic<int> counter{0};
  dir_ = home / ("run-" + std::to_string(counter++));
  fs::create_directories(dir_);
  // `try_emplace` leaves a value passed by the caller alone, so these are only defaults.
  env.try_emplace("XDG_DATA_HOME", (home / "data").string());
  env.try_emplace("XDG_CONFIG_HOME", (home / "config").string());
  env.try_emplace("XDG_CACHE_HOME", (home / "cache").string());
  env.try_emplace("USE_DOWNLOADED_BINARY", "disabled");
  auto block = process_env::block_with(env);
  // The pointers refer to the strings in `block`, which must stay alive and unchanged until the
  // spawn returns. The list has to end with a null pointer.
  std::vector<char*> envp;
  for (auto& e : block) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string exe = executable().string();
  char* argv[] = {exe.data(), nullptr};
  // `posix_spawn` returns an error number instead of setting `errno`. A `pid_` of -1 marks a
  // program that never started: `running` is then false and `wait_exit` returns empty at once.
  if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

DesktopProgram::~DesktopProgram() {
  // `running` also collects a child that has already ended, so the signal cannot hit a reused
  // process id. The wait afterwards keeps the killed child from staying behind as a zombie.
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(5));
  }
}

fs::path DesktopProgram::executable() { return fs::path(CORVANTA_BINARY_DIR) / "src/shell/corvanta"; }

std::optional<int> DesktopProgram::wait_exit(std::chrono::milliseconds timeout) {
  // A child's status can be collected only once, so later calls answer from the stored code.
  if (exit_code_ || pid_ < 0) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    // The deadline is tested after `waitpid`, so a timeout of 0 still takes one look; `running`
    // depends on that.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool DesktopProgram::running() { return pid_ >= 0 && !wait_exit(std::chrono::milliseconds(0)); }

bool DesktopProgram::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (out().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// The file may not exist yet when a test starts polling, which counts as no output.
std::string DesktopProgram::out() const { return fs::exists(dir_ / "stdout") ? read_text(dir_ / "stdout") : ""; }
std::string DesktopProgram::err() const { return fs::exists(dir_ / "stderr") ? read_text(dir_ / "stderr") : ""; }

std::vector<std::string> log_messages(const std::string& out) {
  // Lines read "[date][time][LEVEL][target] message".
  std::vector<std::string> messages;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t at = 0;
    int brackets = 0;
    // Each round steps past one `]`. For `[d][t][INFO][desktop::main] Exiting.` the third leaves
    // `at` on the fourth `[`, and `[desktop::main] Exiting.` is kept. Lines without that shape are
    // dropped.
    while (brackets < 3 && (at = line.find(']', at)) != std::string::npos) {
      ++at;
      ++brackets;
    }
    if (brackets < 3 || at >= line.size() || line[at] != '[') continue;
    messages.push_back(line.substr(at));
  }
  return messages;
}

// The namespace is needed because the member's name hides the free function inside the class.
std::vector<std::string> DesktopProgram::log_messages() const { return testing::log_messages(out()); }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tried before the clock, so it runs at least once even with a timeout of 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::vector<pid_t> running_members(pid_t group) {
  std::vector<pid_t> members;
  auto table = platform::ProcessTable::open();
  // A process table that cannot be opened gives the same empty list as a group with nothing
  // running.
  if (!table) return members;
  table->refresh();
  for (const auto& process : table->processes())
    if (process.group == static_cast<std::uint32_t>(group) && process.alive())
      members.push_back(static_cast<pid_t>(process.pid));
  return members;
}

DbusMenuClient program_tray() {
  std::string id(build::app_identifier);
  // Turns an identifier like `a.b-c` into `a_b_c`. The cast matters because `isalnum` is undefined
  // for negative values.
  for (auto& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return DbusMenuClient(id, std::string(build::app_identifier));
}

}  // namespace corvanta::testing
