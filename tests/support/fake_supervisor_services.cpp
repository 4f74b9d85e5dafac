/*
 * In-memory fakes of the services a supervisor uses, driven by a test through scripts, failure
 * counters and hold switches. Launches, from a direct spawn, an install or a staged update, end up
 * in make_child, which records them in a state shared with the child handles. The fakes write
 * their steps to one shared journal, so a test can check the order across services. Time comes
 * from the given clock: a scripted lifetime ends, and a held coroutine wakes, only as that clock
 * moves. Each fake locks its own mutex and releases it before suspending.
 */
#include "support/fake_supervisor_services.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace corvanta::testing {
namespace orch = corvanta::orchestrator;
using namespace std::chrono_literals;

void Journal::add(std::string line) {
  std::lock_guard g(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> Journal::lines() const {
  std::lock_guard g(mutex_);
  return lines_;
}

// Filters a copy, so the journal is not locked meanwhile. The match is on plain characters:
// "spawn" also finds "spawn-failed" lines, while "spawn " with the space does not.
std::vector<std::string> Journal::starting_with(std::string_view prefix) const {
  std::vector<std::string> out;
  for (auto& l : lines())
    if (l.starts_with(prefix)) out.push_back(l);
  return out;
}

// ---- processes ------------------------------------------------------------------------------

struct FakeOrchestratorProcesses::State {
  // Held by reference, so the clock must outlive this state and any child handle that still shares
  // it.
  Clock& clock;
  std::shared_ptr<Journal> journal;
  mutable std::mutex mutex;
  // Each launch takes one script from the front; once they run out, launches use default_script.
  std::deque<FakeRunScript> scripts;
  FakeRunScript default_script;
  std::optional<std::string> spawn_error;
  int spawn_failures_left = 0;
  int sweeps = 0;
  bool stops_held = false;
  bool stop_waiting = false;
  std::uint32_t next_pid = 1001;
  std::vector<FakeLaunch> launches;
  // launches, launch_scripts and end_status run in parallel: index i means the same launch in all
  // three, so they must grow together under one lock.
  std::vector<FakeRunScript> launch_scripts;
  // Raw wait statuses, as a real wait would give: 0 is a clean exit and 9 is death by SIGKILL. An
  // entry has no meaning until its launch has ended.
  std::vector<std::int32_t> end_status;

  State(Clock& c, std::shared_ptr<Journal> j) : clock(c), journal(std::move(j)) {}

  // Under `mutex`: whether launch i has ended by now, marking it so.
  bool ended_locked(std::size_t i) {
    auto& l = launches[i];
    // No timer ends a launch; its end is worked out when somebody asks. Started at second 5 with a
    // lifetime of 12 s, it still runs at 16 and has ended at 17. Without a lifetime it runs until
    // it is stopped, killed or ended by the test. The check on ended keeps a status that is
    // already set.
    if (!l.ended && launch_scripts[i].lifetime && clock.now() >= l.started + *launch_scripts[i].lifetime) {
      l.ended = true;
      end_status[i] = launch_scripts[i].status;
    }
    return l.ended;
  }
};

// A handle on one recorded launch. It keeps an index, not a pointer, because a later launch can
// make the vector move its elements. Dropping the handle stops nothing, so a launch nobody stopped
// still counts in still_running().
class FakeChild final : public orch::SupervisedChild {
 public:
  FakeChild(std::shared_ptr<FakeOrchestratorProcesses::State> state, std::size_t index)
      : state_(std::move(state)), index_(index) {
    // These values do not change after the launch, so copies let the getters answer without
    // locking.
    std::lock_guard g(state_->mutex);
    const auto& l = state_->launches[index_];
    pid_ = l.pid;
    executable_ = l.executable;
    started_ = l.started;
  }

  std::uint32_t pid() const override { return pid_; }
  const std::filesystem::path& executable() const override { return executable_; }
  Clock::steady::time_point started() const override { return started_; }

  // There are three outcomes: an error if the script makes the check fail, an empty optional while
  // the launch runs, and the wait status once it has ended. The scripted error comes first, even
  // for an ended launch.
  Result<std::optional<std::int32_t>> try_wait() override {
    std::lock_guard g(state_->mutex);
    if (state_->launch_scripts[index_].check_fails) return fail("the process table could not be read");
    if (!state_->ended_locked(index_)) return std::optional<std::int32_t>();
    auto& l = state_->launches[index_];
    // Keeps the first time the end was seen; later calls leave it alone.
    if (!l.noticed_at) l.noticed_at = state_->clock.now();
    return std::optional<std::int32_t>(state_->end_status[index_]);
  }

  // Counts each call, but sets status 9 only if the launch was still running, so one that ended by
  // itself keeps its own status. stopped_by is left untouched, which lets a test tell a kill from
  // a stop.
  void kill() override {
    std::lock_guard g(state_->mutex);
    auto& l = state_->launches[index_];
    ++l.kills;
    if (!state_->ended_locked(index_)) {
      l.ended = true;
      state_->end_status[index_] = 9;
    }
  }

  // Answers at once from the script; false stands for ports that are still taken.
  bool wait_for_group_exit() override {
    std::lock_guard g(state_->mutex);
    return !state_->launch_scripts[index_].ports_stay_taken;
  }

  // Ignores hold_stops(), which delays only the asynchronous stop. The journal is written with the
  // state's mutex held; that cannot deadlock because the journal takes no lock but its own.
  std::string stop_blocking() override {
    std::lock_guard g(state_->mutex);
    state_->journal->add(fmt::format("stop-blocking {}", pid_));
    return stop_locked("blocking");
  }

  // While stops are held, it looks again every 100 ms of the clock's time, so after
  // release_stops() the clock must still move before the stop goes on. The block around the lock
  // ends before the wait: otherwise the test could not take the mutex to release the stop.
  asio::awaitable<orch::ChildStopped> stop_async() override {
    for (;;) {
      {
        std::lock_guard g(state_->mutex);
        // Shows the test that a stop has reached the hold, and goes back to false at the first
        // look after the release.
        state_->stop_waiting = state_->stops_held;
        if (!state_->stops_held) break;
      }
      co_await state_->clock.sleep_for(100ms);
    }
    orch::ChildStopped stopped;
    {
      std::lock_guard g(state_->mutex);
      state_->journal->add(fmt::format("stop-async {}", pid_));
      // Counted after the hold, so held time is part of the uptime. The cast drops fractions: 64.9
      // s gives 64.
      const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(state_->clock.now() - started_);
      stopped.outcome = stop_locked("async");
      // Must follow stop_locked(), which sets the status of a launch that was still running.
      stopped.status = state_->end_status[index_];
      stopped.uptime_secs = static_cast<std::uint64_t>(uptime.count());
      stopped.pid = pid_;
    }
    co_return stopped;
  }

 private:
  // The caller must hold the mutex. How and when are noted even for a launch that is already gone,
  // which answers "AlreadyGone" and keeps its own status. For a running one the scripted outcome
  // decides: "Graceful" gives status 0, anything else 9.
  std::string stop_locked(const char* how) {
    auto& l = state_->launches[index_];
    l.stopped_by = how;
    l.stopped_at = state_->clock.now();
    if (state_->ended_locked(index_)) return "AlreadyGone";
    l.ended = true;
    const auto& outcome = state_->launch_scripts[index_].stop_outcome;
    state_->end_status[index_] = outcome == "Graceful" ? 0 : 9;
    return outcome;
  }

  std::shared_ptr<FakeOrchestratorProcesses::State> state_;
  std::size_t index_;
  std::uint32_t pid_ = 0;
  std::filesystem::path executable_;
  Clock::steady::time_point started_;
};

FakeOrchestratorProcesses::FakeOrchestratorProcesses(Clock& clock, std::shared_ptr<Journal> journal)
    : state_(std::make_shared<State>(clock, std::move(journal))) {}

void FakeOrchestratorProcesses::script(FakeRunScript run) {
  std::lock_guard g(state_->mutex);
  state_->scripts.push_back(std::move(run));
}

void FakeOrchestratorProcesses::set_default_script(FakeRunScript run) {
  std::lock_guard g(state_->mutex);
  state_->default_script = std::move(run);
}

// The next calls of spawn() fail, as many as given; a new call replaces the remaining count.
// Installs and staged updates do not pass through spawn() and are not affected.
void FakeOrchestratorProcesses::fail_spawns(std::string error, int times) {
  std::lock_guard g(state_->mutex);
  state_->spawn_error = std::move(error);
  state_->spawn_failures_left = times;
}

asio::awaitable<void> FakeOrchestratorProcesses::sweep_previous_runs() {
  {
    std::lock_guard g(state_->mutex);
    ++state_->sweeps;
  }
  state_->journal->add("sweep");
  co_return;
}

// Shared by every way of launching. The road ("spawn", "install" or "staged") is kept in the
// record and starts the journal line, as in "install 1001 <path>". Pids count up from 1001, so a
// test can predict them.
std::unique_ptr<orch::SupervisedChild> FakeOrchestratorProcesses::make_child(std::string road,
                                                                             std::filesystem::path executable,
                                                                             SettingsMap settings) {
  // Both are carried out of the locked block because FakeChild's constructor takes the same mutex,
  // and creating it inside would deadlock.
  std::size_t index;
  std::uint32_t pid;
  {
    std::lock_guard g(state_->mutex);
    FakeRunScript run = state_->default_script;
    if (!state_->scripts.empty()) {
      run = std::move(state_->scripts.front());
      state_->scripts.pop_front();
    }
    pid = state_->next_pid++;
    FakeLaunch launch;
    launch.road = road;
    launch.pid = pid;
    launch.executable = executable;
    launch.settings = std::move(settings);
    launch.started = state_->clock.now();
    state_->launches.push_back(std::move(launch));
    state_->launch_scripts.push_back(std::move(run));
    state_->end_status.push_back(0);
    index = state_->launches.size() - 1;
  }
  state_->journal->add(fmt::format("{} {} {}", road, pid, executable.string()));
  return std::make_unique<FakeChild>(state_, index);
}

orch::ChildResult FakeOrchestratorProcesses::spawn(const std::filesystem::path& executable, SettingsMap settings) {
  {
    std::lock_guard g(state_->mutex);
    // A failed spawn uses up neither a pid nor a script and records no launch, so the next
    // successful one gets what this one would have had.
    if (state_->spawn_failures_left > 0) {
      --state_->spawn_failures_left;
      state_->journal->add(fmt::format("spawn-failed {}", executable.string()));
      return fail(*state_->spawn_error);
    }
  }
  return make_child("spawn", executable, std::move(settings));
}

Result<std::filesystem::path> FakeOrchestratorProcesses::locate_packaged() {
  state_->journal->add("locate-packaged");
  return packaged_path;
}

void FakeOrchestratorProcesses::hold_stops() {
  std::lock_guard g(state_->mutex);
  state_->stops_held = true;
}

void FakeOrchestratorProcesses::release_stops() {
  std::lock_guard g(state_->mutex);
  state_->stops_held = false;
}

bool FakeOrchestratorProcesses::stop_waiting() const {
  std::lock_guard g(state_->mutex);
  return state_->stop_waiting;
}

// Lets a test end a launch with a raw wait status. One already marked as ended keeps its status,
// and an unknown index throws.
void FakeOrchestratorProcesses::end(std::size_t index, std::int32_t status) {
  std::lock_guard g(state_->mutex);
  auto& l = state_->launches.at(index);
  if (l.ended) return;
  l.ended = true;
  state_->end_status[index] = status;
}

std::vector<FakeLaunch> FakeOrchestratorProcesses::launches() const {
  std::lock_guard g(state_->mutex);
  // Brings the ended flags up to the clock's present time first; without this, a launch whose
  // lifetime has passed would still be copied as running.
  for (std::size_t i = 0; i < state_->launches.size(); ++i) state_->ended_locked(i);
  return state_->launches;
}

std::size_t FakeOrchestratorProcesses::still_running() const {
  auto all = launches();
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const FakeLaunch& l) { return !l.ended; }));
}

int FakeOrchestratorProcesses::sweeps() const {
  std::lock_guard g(state_->mutex);
  return state_->sweeps;
}

// ---- health ---------------------------------------------------------------------------------

FakeHealthCheck::FakeHealthCheck(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

// Stays in force for every later open(); unlike the spawn failures it has no count.
void FakeHealthCheck::fail_open(std::string error) {
  std::lock_guard g(mutex_);
  open_error_ = std::move(error);
}

// Replaces the answers not yet used. They are given one per check, then the default applies: with
// {true, false} and default true, the checks give ok, failed, ok.
void FakeHealthCheck::script(std::vector<bool> answers) {
  std::lock_guard g(mutex_);
  script_.assign(answers.begin(), answers.end());
}

void FakeHealthCheck::set_default(bool alive) {
  std::lock_guard g(mutex_);
  default_alive_ = alive;
}

Status FakeHealthCheck::open() {
  std::lock_guard g(mutex_);
  ++opens_;
  if (open_error_) return fail(*open_error_);
  return {};
}

asio::awaitable<Status> FakeHealthCheck::check() {
  bool alive;
  {
    std::lock_guard g(mutex_);
    ++checks_;
    alive = default_alive_;
    if (!script_.empty()) {
      alive = script_.front();
      script_.pop_front();
    }
  }
  journal_->add(alive ? "health ok" : "health failed");
  if (alive) co_return Status{};
  co_return fail("Operation timed out after 10000 milliseconds");
}

int FakeHealthCheck::opens() const {
  std::lock_guard g(mutex_);
  return opens_;
}

int FakeHealthCheck::checks() const {
  std::lock_guard g(mutex_);
  return checks_;
}

// ---- settings map ---------------------------------------------------------------------------

FakeSettingsMapSource::FakeSettingsMapSource(SettingsMap file, std::shared_ptr<Journal> journal)
    : file_(std::move(file)), journal_(std::move(journal)) {}

void FakeSettingsMapSource::set_managed(bool managed) {
  std::lock_guard g(mutex_);
  managed_ = managed;
}

void FakeSettingsMapSource::fail_builds(std::string error, int times) {
  std::lock_guard g(mutex_);
  error_ = std::move(error);
  failures_left_ = times;
}

Result<SettingsMap> FakeSettingsMapSource::build(const std::optional<SettingsMap>& overlay) {
  std::lock_guard g(mutex_);
  // Recorded before the failure test, so failed builds count too. If the first build fails, the
  // second one returns BUILD "2".
  builds_.push_back(overlay);
  journal_->add("build");
  if (failures_left_ > 0) {
    --failures_left_;
    return fail(*error_);
  }
  // The overlay is written into the stored file, so later builds without an overlay still contain
  // it. A failed build returns earlier and leaves the file unchanged.
  if (overlay)
    for (const auto& [k, v] : *overlay) file_[k] = v;
  SettingsMap map = file_;
  // Marks the map with its build number, so a test can see which build's settings a launch
  // received.
  map["BUILD"] = std::to_string(builds_.size());
  return map;
}

bool FakeSettingsMapSource::managed_mode() {
  std::lock_guard g(mutex_);
  return managed_;
}

// A missing setting means enabled. Only these four exact spellings turn it off, so "OFF" in
// capitals leaves it on.
bool FakeSettingsMapSource::auto_relaunch_enabled(const SettingsMap& settings) {
  auto it = settings.find("AUTO_RELAUNCH_ORCHESTRATOR");
  if (it == settings.end()) return true;
  return !(it->second == "0" || it->second == "no" || it->second == "off" || it->second == "false");
}

std::vector<std::optional<SettingsMap>> FakeSettingsMapSource::builds() const {
  std::lock_guard g(mutex_);
  return builds_;
}

// ---- keys -----------------------------------------------------------------------------------

RecordingKeyPreparation::RecordingKeyPreparation(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

asio::awaitable<void> RecordingKeyPreparation::prepare(const std::filesystem::path& executable) {
  {
    std::lock_guard g(mutex_);
    prepared_.push_back(executable);
  }
  journal_->add(fmt::format("key {}", executable.string()));
  co_return;
}

std::vector<std::filesystem::path> RecordingKeyPreparation::prepared() const {
  std::lock_guard g(mutex_);
  return prepared_;
}

// ---- install --------------------------------------------------------------------------------

FakeStartupInstall::FakeStartupInstall(Clock& clock, std::shared_ptr<FakeOrchestratorProcesses> processes,
                                       std::shared_ptr<RecordingKeyPreparation> keys, std::shared_ptr<Journal> journal)
    : clock_(clock), processes_(std::move(processes)), keys_(std::move(keys)), journal_(std::move(journal)) {}

void FakeStartupInstall::fail_launches(std::string error, int times) {
  std::lock_guard g(mutex_);
  error_ = std::move(error);
  failures_left_ = times;
}

void FakeStartupInstall::set_installed_path(std::filesystem::path path) {
  std::lock_guard g(mutex_);
  installed_path_ = std::move(path);
}

void FakeStartupInstall::stage_update() {
  std::lock_guard g(mutex_);
  staged_ = true;
}

bool FakeStartupInstall::update_pending() const {
  std::lock_guard g(mutex_);
  return staged_;
}

void FakeStartupInstall::hold_launches() {
  std::lock_guard g(mutex_);
  held_ = true;
}

void FakeStartupInstall::release_launches() {
  std::lock_guard g(mutex_);
  held_ = false;
}

bool FakeStartupInstall::launch_waiting() const {
  std::lock_guard g(mutex_);
  return waiting_;
}

// Returns at once when nothing is held. Otherwise it polls on the clock and keeps waiting_ true,
// so a test can wait until a launch has got this far.
asio::awaitable<void> FakeStartupInstall::wait_if_held() {
  for (;;) {
    {
      std::lock_guard g(mutex_);
      waiting_ = held_;
      if (!held_) co_return;
    }
    co_await clock_.sleep_for(100ms);
  }
}

// The journal line comes before the hold and the failure count after it, so a held launch can
// still be made to fail. A failure returns before the key is prepared and before anything is
// launched.
asio::awaitable<orch::ChildResult> FakeStartupInstall::download_and_launch(SettingsMap settings) {
  journal_->add("install");
  co_await wait_if_held();
  std::filesystem::path installed;
  {
    std::lock_guard g(mutex_);
    if (failures_left_ > 0) {
      --failures_left_;
      co_return fail(*error_);
    }
    // Copied under the lock, because the mutex must not be held across the co_await below.
    installed = installed_path_;
  }
  // The key is prepared before the child exists, and the journal shows that order.
  co_await keys_->prepare(installed);
  co_return processes_->make_child("install", installed, std::move(settings));
}

asio::awaitable<std::optional<orch::ChildResult>> FakeStartupInstall::apply_pending_update(SettingsMap settings) {
  {
    std::lock_guard g(mutex_);
    journal_->add(staged_ ? "take-update staged" : "take-update empty");
    // Takes the staged update in one step, so it is applied once and the next call finds nothing.
    // The empty optional means there was no update, which differs from a launch that failed.
    if (!std::exchange(staged_, false)) co_return std::nullopt;
  }
  co_await keys_->prepare(staged_path);
  co_return orch::ChildResult(processes_->make_child("staged", staged_path, std::move(settings)));
}

// ---- all of them ----------------------------------------------------------------------------

FakeSupervisorServices::FakeSupervisorServices(Clock& clock, SettingsMap file)
    : journal(std::make_shared<Journal>()),
      processes(std::make_shared<FakeOrchestratorProcesses>(clock, journal)),
      health(std::make_shared<FakeHealthCheck>(journal)),
      settings(std::make_shared<FakeSettingsMapSource>(std::move(file), journal)),
      keys(std::make_shared<RecordingKeyPreparation>(journal)),
      install(std::make_shared<FakeStartupInstall>(clock, processes, keys, journal)) {}

// Hands out the same objects the test holds, so scripts and switches set later still reach a
// running supervisor.
orch::SupervisorServices FakeSupervisorServices::services() const {
  return {processes, health, settings, keys, install};
}

}  // namespace corvanta::testing
