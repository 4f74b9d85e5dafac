/*
 * Runs a program through posix_spawn at the head of a new process group and looks after what the
 * parent keeps of it: the pid, its ends of three pipes and the wait status. `spawn` fills these
 * in, and the output ends can then be taken away by a reader. Destruction and assignment both go
 * through `release`, which sees that the leader gets collected. A value of -1 marks a pid or
 * descriptor no longer held, so a moved-from object has nothing to close or signal.
 */
#include "orchestrator/process_group.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace corvanta::orchestrator {
namespace {

// The default argument reads errno at the point of the call. The posix_spawn family returns its
// error instead of setting errno, so those codes are passed in.
std::error_code errno_code(int e = errno) { return {e, std::generic_category()}; }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Closes whatever ends it still holds on each way out of `spawn`. After a successful start those
// are the child's ends: if the parent kept a write end open, its reader would never see the end of
// the output.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

// Created close-on-exec, so that no other child spawned meanwhile inherits them (a reader would
// then wait for that child's end as well as this one's).
std::error_code make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno_code();
  p.read = fds[0];
  p.write = fds[1];
  return {};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

Result<GroupChild, std::error_code> GroupChild::spawn(const std::string& program, const std::vector<std::string>& environment) {
  Pipe in, out, err;
  for (Pipe* p : {&in, &out, &err})
    if (auto ec = make_pipe(*p)) return std::unexpected(ec);

  SpawnSetup s;
  int rc = 0;
  // Keeps the first error and lets the remaining calls run, so one test after the setup is enough.
  auto check = [&](int r) { if (rc == 0) rc = r; };
  // The copies made by dup2 on 0, 1 and 2 lose the close-on-exec flag and so survive into the
  // program. File actions run in the order added, so closing from 3 upwards has to come after the
  // copies are made.
  check(::posix_spawn_file_actions_adddup2(&s.actions_, in.read, 0));
  check(::posix_spawn_file_actions_adddup2(&s.actions_, out.write, 1));
  check(::posix_spawn_file_actions_adddup2(&s.actions_, err.write, 2));
  // Nothing else of this process reaches the child: a listening socket inherited by mistake would
  // otherwise keep a port of ours taken for as long as the orchestrator lives.
  check(::posix_spawn_file_actions_addclosefrom_np(&s.actions_, 3));

  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Group 0 means a new group whose id is the child's own pid, which is what lets `kill_group`
  // address it by `pid_`.
  check(::posix_spawnattr_setpgroup(&s.attr_, 0));
  // Ignored signals and the signal mask pass through exec, so without these resets the child would
  // start with this process's choices.
  check(::posix_spawnattr_setsigdefault(&s.attr_, &all));
  check(::posix_spawnattr_setsigmask(&s.attr_, &none));
  // Each attribute set above takes effect only when its flag is given here.
  check(::posix_spawnattr_setflags(&s.attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  if (rc != 0) return std::unexpected(errno_code(rc));

  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  // The pointers borrow from `environment`, which must stay unchanged until posix_spawn returns.
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), &s.actions_, &s.attr_, argv, envp.data());
  if (rc != 0) return std::unexpected(errno_code(rc));

  GroupChild child;
  child.pid_ = pid;
  child.stdin_ = std::exchange(in.write, -1);
  child.stdout_ = std::exchange(out.read, -1);
  child.stderr_ = std::exchange(err.read, -1);
  return child;
}

// `status_` is exchanged too, since moving from an optional leaves the source holding a value.
GroupChild::GroupChild(GroupChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

// The old child is released first, or its pipes would leak and its leader stay uncollected.
// Self-assignment must skip this, as it would wipe the object's own child.
GroupChild& GroupChild::operator=(GroupChild&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    stdin_ = std::exchange(other.stdin_, -1);
    stdout_ = std::exchange(other.stdout_, -1);
    stderr_ = std::exchange(other.stderr_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

GroupChild::~GroupChild() { release(); }

void GroupChild::release() {
  close_fd(stdin_);
  close_fd(stdout_);
  close_fd(stderr_);
  // Once a status has been collected the kernel may reuse the pid, so it is not waited for again.
  if (pid_ > 0 && !status_) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) {
      // The leader still runs, so a thread waits for it without holding up the caller. It copies
      // the pid because this object may be gone by then.
      std::thread([pid = pid_] {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
  pid_ = -1;
  status_.reset();
}

int GroupChild::take_stdout() { return std::exchange(stdout_, -1); }
int GroupChild::take_stderr() { return std::exchange(stderr_, -1); }

// The kernel gives out an exit status once, and a second waitpid would fail with ECHILD, hence the
// kept copy. The value is raw: on Linux exit code 3 reads as 768 and death by SIGKILL as 9, so
// callers need the wait macros.
Result<std::optional<int>, std::error_code> GroupChild::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(errno_code(ECHILD));
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno_code());
  if (r == 0) return std::optional<int>();
  status_ = status;
  return status_;
}

Result<void, std::error_code> GroupChild::kill_group() {
  // Without this test a pid of -1 would be negated to 1 and signal process 1, and 0 would signal
  // this process's own group.
  if (pid_ <= 0) return std::unexpected(errno_code(ESRCH));
  if (::kill(-pid_, SIGKILL) != 0) return std::unexpected(errno_code());
  return {};
}

}  // namespace corvanta::orchestrator
