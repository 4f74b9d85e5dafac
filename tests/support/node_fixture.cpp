/*
 * Runs a Node script as a child process and waits for its first full line of output, which must be
 * a JSON object. Output goes to files rather than pipes, so the wait is a poll of the output file
 * that also notices an early exit. The write end of the child's standard input stays in the
 * fixture, and closing it is the first step of stopping.
 */
#include "support/node_fixture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/process_env.hpp"
#include "support/webdriver.hpp"

namespace corvanta::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Result<NodeFixture> start_node_fixture(const fs::path& script, const std::vector<std::string>& args, const fs::path& dir,
                                       const std::string& name, std::chrono::milliseconds timeout) {
  NodeFixture fixture;
  fs::create_directories(dir);
  const auto out = dir / (name + ".out");
  const auto err = dir / (name + ".err");

  int fds[2];
  // Close-on-exec keeps the pipe's write end out of the child; if it inherited a copy, it would
  // never see end of input. The dup2 onto descriptor 0 is not close-on-exec, so the read end
  // survives.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // Truncating drops a ready line left by an earlier run under the same name, which the poll below
  // could take for this one's.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{"node", script.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must stay unchanged until the spawn; the
  // same holds for `block` and `envp`.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto block = process_env::block_with(std::map<std::string, std::string>{});
  std::vector<char*> envp;
  for (auto& e : block) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = ::posix_spawnp(&fixture.pid, "node", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  fixture.stdin_fd = fds[1];
  if (rc != 0) {
    ::close(fixture.stdin_fd);
    // posix_spawnp returns the error number itself instead of setting errno.
    return failf("could not start node: {}", std::strerror(rc));
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(out);
    // Reaching end of file means the newline has not been written yet, so a half-written line is
    // dropped and read again on the next round.
    if (std::getline(in, line) && !in.eof()) break;
    line.clear();
    int status = 0;
    if (::waitpid(fixture.pid, &status, WNOHANG) == fixture.pid) {
      // waitpid has reaped the child, so its pid may be reused and must not be signalled later.
      fixture.pid = -1;
      ::close(fixture.stdin_fd);
      std::ifstream e(err);
      std::stringstream text;
      text << e.rdbuf();
      return failf("{} ended at start: {}", script.string(), text.str());
    }
    std::this_thread::sleep_for(20ms);
  }
  // Parsing without exceptions gives a discarded value for bad text. A timeout leaves `line` empty
  // and ends in the same failure, with the child stopped.
  fixture.ready = nlohmann::json::parse(line, nullptr, false);
  if (!fixture.ready.is_object()) {
    stop_node_fixture(fixture);
    return failf("{} printed no ready line: {}", script.string(), line);
  }
  return fixture;
}

void stop_node_fixture(NodeFixture& fixture) {
  // End of input comes first, giving the program a chance to finish by itself. Both fields are
  // reset to -1, so a second call does nothing.
  if (fixture.stdin_fd >= 0) ::close(fixture.stdin_fd);
  fixture.stdin_fd = -1;
  if (fixture.pid > 0) end_child(fixture.pid, 3s);
  fixture.pid = -1;
}

}  // namespace corvanta::testing
