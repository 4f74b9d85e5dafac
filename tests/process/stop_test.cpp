// Stopping a running orchestrator: the stop request and its three answers, the exit wait, the
// group kill, the asynchronous stop's report, and the port wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "base/log.hpp"
#include "base/process_env.hpp"
#include "base/runtime.hpp"
#include "fake.hpp"
#include "orchestrator/stop.hpp"
#include "support/recording_app_handle.hpp"

namespace corvanta::orchestrator {
namespace {

using namespace corvanta::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A listening socket of the test's own on a loopback port; `connections()` counts the
// connections that reached it.
class Listener {
 public:
  // A failure to bind or listen does not throw; it shows in ok(), which the tests assert before
  // they rely on the port.
  explicit Listener(std::uint16_t port) {
    // Close-on-exec keeps this socket out of the fakes the tests spawn. Non-blocking mode makes
    // accept4 return at once when no connection waits, which both loops below depend on.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool ok() const { return ok_; }
  // Accepts one connection and closes it from this side.
  bool close_first_connection() {
    // Up to 1000 tries with a pause of 1 ms give the connection at least a second to arrive.
    for (int i = 0; i < 1000; ++i) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) return ::close(c) == 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  int connections() {
    int n = 0;
    // Empties the queue of connections the kernel has completed, so peers are counted although
    // nobody accepted them meanwhile. A second call counts just those that came after the first.
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) ::close(c);
    return n;
  }

 private:
  int fd_;
  bool ok_ = false;
};

// The fake spawned with these settings, once it listens.
struct Spawned {
  // Members are destroyed in reverse order: the guard kills the fake first, then the handle goes,
  // and the folder both use goes last.
  TempDir dir;
  std::unique_ptr<RecordingAppHandle> app;
  std::unique_ptr<FakeGuard> fake;

  // Setup failures are thrown, as a constructor cannot return early with ASSERT. If the wait for
  // the ready file fails, `fake` is already set, and its guard still kills the group while the
  // exception unwinds.
  Spawned(Clock& clock, SettingsMap settings, std::shared_ptr<Runtime> runtime = nullptr) {
    app = std::make_unique<RecordingAppHandle>(dir.path(), clock, std::move(runtime));
    settings["FAKE_ORCH_READY_FILE"] = (dir / "ready").string();
    auto child = spawn_orchestrator(*app, fake_orchestrator(), std::move(settings));
    if (!child) throw std::runtime_error(child.error().message());
    fake = std::make_unique<FakeGuard>(std::move(*child));
    if (!wait_for_file(dir / "ready")) throw std::runtime_error("the fake orchestrator never became ready");
  }
};

TEST(BlockingStop, AcceptedStopAndExitWithinTheWaitIsGraceful) {
  // The exit comes 1000 ms after the stop, well inside the 4 s wait. Taking at least 1 s shows
  // that the stop waited for it, and less than 4 s that it did not use up the whole wait.
  Spawned s(system_clock(), {{"FAKE_ORCH_STOP", "exit"}, {"FAKE_ORCH_STOP_DELAY_MS", "1000"}});
  log::Capture capture;
  auto begin = std::chrono::steady_clock::now();
  // The first star reaches the FakeGuard, the second the child it holds.
  EXPECT_EQ(stop_orchestrator_blocking(**s.fake), ShutdownOutcome::Graceful);
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 4s);
  EXPECT_TRUE(capture.contains("Orchestrator shutdown command issued successfully."));
  EXPECT_TRUE(capture.contains("Orchestrator shutdown: Graceful"));
  auto status = (*s.fake)->try_wait();
  // Two layers are checked: the query itself worked, and it has an exit status to give.
  ASSERT_TRUE(status && *status);
  EXPECT_TRUE(WIFEXITED(**status) && WEXITSTATUS(**status) == 0);
}

TEST(BlockingStop, GracefulStopStillKillsWhatTheOrchestratorLeftInItsGroup) {
  Spawned s(system_clock(), {{"FAKE_ORCH_STOP", "exit"}, {"FAKE_ORCH_TREE", "1,1"}});
  auto tree = read_lines(s.dir / "ready");
  // The ready file has a line for the leader and one for each of its two descendants. The loop
  // below starts at 1 to skip the leader.
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(stop_orchestrator_blocking(**s.fake), ShutdownOutcome::Graceful);
  for (size_t i = 1; i < tree.size(); ++i) {
    pid_t pid = std::stoi(tree[i]);
    // The descendants are not children of this process, so they cannot be waited for; their state
    // is polled until the kill has taken effect.
    EXPECT_TRUE(wait_until_dead(pid)) << "descendant " << pid << " outlived the stop";
  }
}

TEST(BlockingStop, AcceptedStopWithoutAnExitIsKilledAfterFortyPolls) {
  VirtualClock clock;
  Spawned s(clock, {{"FAKE_ORCH_STOP", "stay"}});
  log::Capture capture;
  auto begin = clock.now();
  // The stop sleeps on the virtual clock in a second thread while `drive` moves the time on, so
  // the full wait costs little real time.
  EXPECT_EQ(drive(clock, [&] { return stop_orchestrator_blocking(**s.fake); }), ShutdownOutcome::Killed);
  // Forty polls in 4 s make 100 ms a poll.
  EXPECT_EQ(clock.now() - begin, 4s);
  EXPECT_TRUE(capture.contains("Orchestrator shutdown: Killed"));
  EXPECT_TRUE(wait_until_dead(s.fake->pid()));
}

TEST(BlockingStop, RefusedStopIsKilledAtOnceAndTheAnswerIsLogged) {
  VirtualClock clock;
  Spawned s(clock, {{"FAKE_ORCH_STOP", "refuse"}, {"FAKE_ORCH_STOP_STATUS", "503"},
                               {"FAKE_ORCH_STOP_BODY", "{\"detail\":\"tasks are running\"}"}});
  log::Capture capture;
  auto begin = clock.now();
  EXPECT_EQ(drive(clock, [&] { return stop_orchestrator_blocking(**s.fake); }), ShutdownOutcome::Killed);
  // No virtual time has passed, so a refusal leads to the kill without a single poll.
  EXPECT_EQ(clock.now() - begin, 0s);
  auto warnings = capture.records();
  // `warnings` holds records of every level, so the level is tested here along with the text,
  // which joins the status and the body of the answer.
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const log::Record& r) {
    return r.level == log::Level::warn &&
           r.message == "Orchestrator shutdown command failed: 503: {\"detail\":\"tasks are running\"}";
  }));
  EXPECT_TRUE(wait_until_dead(s.fake->pid()));
}

TEST(BlockingStop, ExitedOrchestratorIsAlreadyGoneAndGetsNoRequest) {
  VirtualClock clock;
  Spawned s(clock, {{"FAKE_ORCH_PORTS", ""}, {"FAKE_ORCH_EXIT_AFTER_MS", "0"}, {"FAKE_ORCH_EXIT_CODE", "7"}});
  // The exit is awaited without collecting it, so the status is still there for the stop to find.
  wait_for_exit_uncollected(s.fake->pid());
  // The exited fake does not hold the stop port, so the test can listen there itself and would
  // notice any request that was sent.
  Listener port(kStopPort);
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(drive(clock, [&] { return stop_orchestrator_blocking(**s.fake); }), ShutdownOutcome::AlreadyGone);
  EXPECT_EQ(port.connections(), 0);
  auto status = (*s.fake)->try_wait();
  ASSERT_TRUE(status && *status);
  // The stop found the process gone without losing its exit code.
  EXPECT_EQ(WEXITSTATUS(**status), 7);
}

TEST(BlockingStop, NothingListeningIsUnreachableAndTheRunningGroupIsKilled) {
  VirtualClock clock;
  Spawned s(clock, {{"FAKE_ORCH_PORTS", ""}});
  log::Capture capture;
  auto begin = clock.now();
  // Being unreachable is not an outcome of its own: the group still runs, so it is killed and
  // reported as such.
  EXPECT_EQ(drive(clock, [&] { return stop_orchestrator_blocking(**s.fake); }), ShutdownOutcome::Killed);
  EXPECT_EQ(clock.now() - begin, 0s);
  EXPECT_TRUE(capture.contains("Unable to communicate with previous orchestrator, likely it shutdown cleanly."));
  EXPECT_TRUE(capture.contains("Orchestrator shutdown error was: "));
}

TEST(BlockingStop, StopRequestIgnoresTheProxyVariables) {
  // A proxy that would swallow the request: if the stop went through it, the fake would never
  // hear of it and the stop would end in a kill.
  Listener proxy(3128);
  ASSERT_TRUE(proxy.ok());
  for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
    process_env::set(name, "http://127.0.0.1:3128");
  // Replaces a NO_PROXY from the surrounding environment, which could exempt loopback and let the
  // test pass without proving anything.
  process_env::set("NO_PROXY", "");
  Spawned s(system_clock(), {{"FAKE_ORCH_STOP", "exit"}});
  EXPECT_EQ(stop_orchestrator_blocking(**s.fake), ShutdownOutcome::Graceful);
  EXPECT_EQ(proxy.connections(), 0);
  // The variables belong to the whole test process and would otherwise reach the tests that
  // follow.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY"}) process_env::unset(name);
}

TEST(AsyncStop, ReportsPidUptimeToTheStopAndTheStatus) {
  VirtualClock clock;
  auto runtime = std::make_shared<Runtime>(2, 2);
  Spawned s(clock, {{"FAKE_ORCH_STOP", "stay"}}, runtime);
  // This is the run time the report must show; the clock moves before the stop begins.
  clock.advance(42s);
  auto pid = s.fake->pid();
  auto stopped = drive(clock, [&] {
    // `take` moves the child into the stop, while the guard keeps the pid for its final group
    // kill. The future blocks the thread `drive` started, leaving this one free to move the clock.
    return asio::co_spawn(runtime->executor(), stop_orchestrator_async(*s.app, s.fake->take()), asio::use_future).get();
  });
  EXPECT_EQ(stopped.pid, static_cast<std::uint32_t>(pid));
  EXPECT_EQ(stopped.uptime, 42s);  // the 4 s of polls that followed are not part of the run
  EXPECT_EQ(stopped.outcome, ShutdownOutcome::Killed);
  // The status may be missing after a kill, so the signal is checked only when there is one.
  if (stopped.status) {
    EXPECT_TRUE(WIFSIGNALED(*stopped.status) && WTERMSIG(*stopped.status) == SIGKILL);
  }
  EXPECT_TRUE(orchestrator_ports_free());
  runtime->shutdown();
}

TEST(AsyncStop, GracefulExitStatusIsKept) {
  auto runtime = std::make_shared<Runtime>(2, 2);
  Spawned s(system_clock(), {{"FAKE_ORCH_STOP", "exit"}}, runtime);
  // This one runs on the system clock, so nothing has to move the time and the future can be
  // awaited directly.
  auto stopped =
      asio::co_spawn(runtime->executor(), stop_orchestrator_async(*s.app, s.fake->take()), asio::use_future).get();
  EXPECT_EQ(stopped.outcome, ShutdownOutcome::Graceful);
  ASSERT_TRUE(stopped.status);
  EXPECT_TRUE(WIFEXITED(*stopped.status) && WEXITSTATUS(*stopped.status) == 0);
  runtime->shutdown();
}

TEST(PortWait, FreePortsAnswerAtOnce) {
  VirtualClock clock;
  auto begin = clock.now();
  EXPECT_TRUE(drive(clock, [&] { return wait_for_orchestrator_ports(clock); }));
  // The ports are looked at before the first sleep, so free ports cost no virtual time.
  EXPECT_EQ(clock.now() - begin, 0s);
}

TEST(PortWait, PortHeldByAnyProgramIsTakenUntilTheWaitGivesUp) {
  // The ports are held one at a time, which shows that a single taken port is enough to keep the
  // wait going. The listener closes at the end of each round and frees its port for the next.
  for (std::uint16_t held : kOrchestratorPorts) {
    SCOPED_TRACE(held);
    VirtualClock clock;
    Listener other(held);
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(orchestrator_ports_free());
    auto begin = clock.now();
    EXPECT_FALSE(drive(clock, [&] { return wait_for_orchestrator_ports(clock); }));
    // The wait gives up after 10 s of virtual time.
    EXPECT_EQ(clock.now() - begin, 10s);
  }
}

TEST(PortWait, PortsComeFreeWhenTheOrchestratorIsKilled) {
  VirtualClock clock;
  Spawned s(clock, {});
  // Shows that the running fake does hold ports before it is killed.
  EXPECT_FALSE(orchestrator_ports_free());
  (*s.fake)->kill();
  EXPECT_TRUE(drive(clock, [&] { return (*s.fake)->wait_for_group_exit(); }));
}

// Unlike Listener, this sets no SO_REUSEADDR, so on Linux the bind fails while a connection of
// that port is in TIME_WAIT.
bool bindable_without_reuse(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST(PortWait, PortWhoseLastConnectionSitsInTimeWaitCountsAsFree) {
  // The orchestrator closed a connection first (as a server answering "Connection: close"
  // does), so its end lingers in TIME_WAIT after it exited.
  {
    // The inner block closes the listener at its end, so that only the finished connection can
    // still occupy the port.
    Listener server(29207);
    ASSERT_TRUE(server.ok());
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(29207);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection from the listen queue, so this returns although accept
    // is called later on the same thread.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(server.close_first_connection(), true);
    // The server's close has to arrive before the client closes, as TIME_WAIT falls to the side
    // that closed first.
    std::this_thread::sleep_for(50ms);
    ::close(client);
    std::this_thread::sleep_for(50ms);
  }
  // Checks the setup itself: if the port could be bound plainly, the expectation below would prove
  // nothing about TIME_WAIT.
  ASSERT_FALSE(bindable_without_reuse(29207)) << "the connection did not stay in TIME_WAIT";
  EXPECT_TRUE(orchestrator_ports_free());
}

TEST(GroupKill, GroupWithNobodyLeftOnlyGivesADebugLine) {
  Spawned s(system_clock(), {{"FAKE_ORCH_PORTS", ""}});
  (*s.fake)->kill();
  wait_for_exit_uncollected(s.fake->pid());
  // Collecting the leader removes the last member of its group, so the second kill finds nobody.
  ASSERT_TRUE((*s.fake)->try_wait());
  // Opened after the first kill, so that its messages do not count below.
  log::Capture capture;
  (*s.fake)->kill();
  // (The output readers may note the end of their streams meanwhile.)
  std::vector<log::Record> about_the_kill;
  for (const auto& r : capture.records())
    if (!r.message.starts_with("Orchestrator std")) about_the_kill.push_back(r);
  ASSERT_EQ(about_the_kill.size(), 1u);
  EXPECT_EQ(about_the_kill[0].level, log::Level::debug);
  EXPECT_TRUE(about_the_kill[0].message.starts_with("Nothing left in the orchestrator group to reap: "))
      << about_the_kill[0].message;
}

}  // namespace
}  // namespace corvanta::orchestrator
