/*
 * Starts the orchestrator as the leader of its own process group and tells later whether it has
 * gone. For the packaged copy, control runs from finding the path through the caller's key
 * preparation to the spawn overload that reads the cache-encryption flag. That one passes the flag
 * to the overload doing the work: it builds the environment, spawns, records the PID and gives
 * each output pipe to a detached reader thread. The returned handle watches the leader by its wait
 * status and the rest of the group by the ports.
 */
#include "orchestrator/process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "base/app_handle.hpp"
#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "base/panic.hpp"
#include "base/process_env.hpp"
#include "keys/cache_encryption_flag.hpp"
#include "orchestrator/process_metadata.hpp"
#include "orchestrator/process_output.hpp"
#include "base/utf8.hpp"

namespace corvanta::orchestrator {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "desktop::orchestrator";

// The probe socket is closed again at once, so the answer holds only for that moment. A socket
// that cannot be created counts as a taken port.
bool port_can_be_bound(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Without it a port whose last connection sits in TIME_WAIT reads as taken for a minute.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

// Best effort: the process already runs when this is called, so a failure is logged and not passed
// on. `written` carries the first error, and the file is not attempted when the folder could not
// be made.
void record_process(const AppHandle& app, const fs::path& executable, std::uint32_t pid) {
  const auto& folder = app.paths().data;
  if (folder.empty()) {
    log::warn(log_target, "Unable to resolve the app data directory; not recording the orchestrator PID.");
    return;
  }
  OrchestratorProcessMetadata record{std::to_string(pid), recorded_orchestrator_name(executable)};
  auto written = fs_util::create_dirs(folder);
  if (written) written = write_orchestrator_process_metadata(folder, record);
  if (written) log::debug(log_target, "Stored Orchestrator process metadata.");
  else log::error(log_target, "Failed to store orchestrator process metadata: {}", os_error_text(written.error().code()));
}

// Takes ownership of `fd`: `pump_lines` closes it at the end, or the handler below does when no
// thread could be started. A negative `fd`, meaning the pipe was already taken, is ignored.
void start_reader(int fd, std::string_view thread_name, std::string_view stream) {
  if (fd < 0) return;
  try {
    // The detached thread can outlive the caller, and the two views are captured without their
    // text. They must therefore point at constants or literals, as both calls in
    // `spawn_orchestrator` do.
    std::thread([fd, thread_name, stream] {
      panic::set_thread_name(thread_name);
      panic::guard([&] { pump_lines(fd, stream, log_orchestrator_message); });
    }).detach();
  } catch (const std::system_error& e) {
    log::error(log_target, "Could not start a thread to read orchestrator {}: {}", stream, e.what());
    ::close(fd);
  }
}

}  // namespace

// On Linux, ENOENT gives "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

// `pid_` is read from the member `group_`, because the move has already reset the parameter's pid
// to -1. This depends on `group_` being declared before `pid_`.
OrchestratorChild::OrchestratorChild(fs::path executable, GroupChild group, Clock& clock)
    : executable_(std::move(executable)),
      started_(clock.now()),
      group_(std::move(group)),
      pid_(static_cast<std::uint32_t>(group_.pid())),
      clock_(&clock) {}

// Only sends the signal. The leader's end still has to be collected through `try_wait`.
void OrchestratorChild::kill() {
  if (auto killed = group_.kill_group(); !killed)
    log::debug(log_target, "Nothing left in the orchestrator group to reap: {}", os_error_text(killed.error()));
}

Result<std::optional<int>> OrchestratorChild::try_wait() {
  auto status = group_.try_wait();
  if (!status) return fail(os_error_text(status.error()));
  return *status;
}

// Judges by the ports because `try_wait` covers the leader alone, and other members of the group
// may still hold them. An unrelated program on one of the ports also makes this false.
bool OrchestratorChild::wait_for_group_exit() { return wait_for_orchestrator_ports(*clock_); }

bool orchestrator_ports_free() {
  for (auto port : kOrchestratorPorts)
    if (!port_can_be_bound(port)) return false;
  return true;
}

// Checks once before the first pause, so free ports cost no delay. Ports released after 250 ms are
// seen at the fourth check, after three pauses. The calling thread is blocked meanwhile.
bool wait_for_orchestrator_ports(Clock& clock) {
  bool free = orchestrator_ports_free();
  for (int pause = 0; !free && pause < kPortWaitPauses; ++pause) {
    clock.sleep_blocking(kPortCheckInterval);
    free = orchestrator_ports_free();
  }
  return free;
}

Result<OrchestratorChild> spawn_orchestrator(AppHandle& app, const fs::path& executable, SettingsMap settings) {
  bool flag = false;
  // An unknown folder leaves the flag off and the start goes on.
  if (const auto& local_data = app.paths().local_data; local_data.empty())
    log::error(log_target, "Could not find the app's local data folder, so the enableCacheEncryption flag can't apply: {}",
               "no local data folder is known");
  else
    flag = keys::flag_is_on(local_data);
  return spawn_orchestrator(app, executable, std::move(settings), flag);
}

Result<OrchestratorChild> spawn_orchestrator(AppHandle& app, const fs::path& executable, SettingsMap settings,
                                             bool cache_encryption_on) {
  if (cache_encryption_on) {
    log::info(log_target,
              "LaunchDarkly's enableCacheEncryption flag is on, so the orchestrator starts with cache encryption on.");
    // Replaces a value the caller's settings may already hold. With the flag off, such a value is
    // passed on untouched.
    settings.insert_or_assign(std::string(keys::cache_encryption_setting), "true");
  }

  const std::string& program = executable.native();
  if (!os::is_valid_utf8(program))
    return failf("Cannot start an orchestrator from a path that is not valid UTF-8: {}", utf8_lossy(program));

  log::debug(log_target, "Preparing to start the orchestrator program {}", program);
  auto environment = process_env::block_with(std::map<std::string, std::string>(settings.begin(), settings.end()));
  log::info(log_target, "Starting orchestrator @ {}", program);
  auto group = GroupChild::spawn(program, environment);
  if (!group) return failf("Failed to spawn the orchestrator: {}", os_error_text(group.error()));
  auto pid = static_cast<std::uint32_t>(group->pid());
  log::info(log_target, "Orchestrator started (PID: {}), logs will follow once it is ready.", pid);

  // The read ends leave the group before it moves into the handle. Otherwise dropping the handle
  // would close them under the readers.
  int out = group->take_stdout();
  int err = group->take_stderr();
  record_process(app, executable, pid);
  start_reader(out, kStdoutReaderThread, "stdout");
  start_reader(err, kStderrReaderThread, "stderr");

  return OrchestratorChild(executable, std::move(*group), app.clock());
}

Result<fs::path> locate_packaged_orchestrator(const AppHandle& app) {
  const auto& resources = app.paths().resources;
  if (resources.empty())
    return failf(
        "Unable to find the locally-built orchestrator binary; it should have been in the bundled resources directory "
        "as `{}`.",
        kPackagedOrchestrator);
  // Only joins the path, so a missing binary shows up later as a spawn error.
  fs::path executable = resources / kPackagedOrchestrator;
  log::info(log_target, "Locally packaged binary is expected at: {}", executable.string());
  return executable;
}

Result<OrchestratorChild> spawn_locally_packaged_orchestrator(AppHandle& app, SettingsMap settings,
                                                              const PrepareKey& prepare_key) {
  auto executable = CORVANTA_TRY(locate_packaged_orchestrator(app));
  // Runs before the flag is read and the process started. The test is needed because calling an
  // empty `std::function` throws.
  if (prepare_key) prepare_key(executable);
  return spawn_orchestrator(app, executable, std::move(settings));
}

}  // namespace corvanta::orchestrator
