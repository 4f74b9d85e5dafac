// Doubles of the supervisor's collaborators, for tests in virtual time: orchestrator
// processes that end by script, a scripted health check, a settings map, a recording key
// preparation and an install road. Every double writes what it does into one shared journal,
// so a test can check the order of sweep, key preparation and spawn.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "orchestrator/startup_install.hpp"
#include "orchestrator/supervisor_services.hpp"

namespace corvanta::testing {

using orchestrator::SettingsMap;

// Lines such as "sweep", "key /opt/orch", "spawn 1001 /opt/orch", in order.
class Journal {
 public:
  void add(std::string line);
  std::vector<std::string> lines() const;
  // The lines that begin with `prefix`.
  std::vector<std::string> starting_with(std::string_view prefix) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// How one fake orchestrator behaves.
struct FakeRunScript {
  std::optional<std::chrono::seconds> lifetime;  // ends by itself this long after its spawn
  std::int32_t status = 11;                      // raw wait status it ends with (SIGSEGV)
  bool check_fails = false;                      // the exit check answers an error
  bool ports_stay_taken = false;                 // the port wait answers false
  std::string stop_outcome = "Graceful";         // a stop of a running one ends so
};

// One spawned fake orchestrator as the test sees it.
struct FakeLaunch {
  std::string road;  // "spawn" (the last launch or the packaged copy), "install" or "staged"
  std::uint32_t pid = 0;
  std::filesystem::path executable;
  SettingsMap settings;
  Clock::steady::time_point started;
  bool ended = false;                                   // exited, was killed or stopped
  std::optional<Clock::steady::time_point> noticed_at;  // the exit check first saw the end
  int kills = 0;
  std::string stopped_by;                               // "", "async" or "blocking"
  std::optional<Clock::steady::time_point> stopped_at;
};

class FakeOrchestratorProcesses final : public orchestrator::OrchestratorProcesses {
 public:
  FakeOrchestratorProcesses(Clock& clock, std::shared_ptr<Journal> journal);

  // Scripts of the coming spawns, in order; spawns after them use the default script.
  void script(FakeRunScript run);
  void set_default_script(FakeRunScript run);
  // The next `times` spawns fail with `error`.
  void fail_spawns(std::string error, int times = 1);

  asio::awaitable<void> sweep_previous_runs() override;
  orchestrator::ChildResult spawn(const std::filesystem::path& executable, SettingsMap settings) override;
  Result<std::filesystem::path> locate_packaged() override;

  // A child for the other roads (the install double); never fails.
  std::unique_ptr<orchestrator::SupervisedChild> make_child(std::string road, std::filesystem::path executable,
                                                            SettingsMap settings);

  // Asynchronous stops wait at their start from now on (in virtual time), until released.
  void hold_stops();
  void release_stops();
  bool stop_waiting() const;

  // Ends a running orchestrator now, as if it had exited by itself with `status`.
  void end(std::size_t index, std::int32_t status);

  std::vector<FakeLaunch> launches() const;
  std::size_t still_running() const;  // spawned and neither ended nor stopped
  int sweeps() const;

  static inline const std::filesystem::path packaged_path = "/resources/orchestrator/corvanta_orchestrator";

 private:
  friend class FakeChild;
  struct State;
  std::shared_ptr<State> state_;
};

class FakeHealthCheck final : public orchestrator::HealthCheck {
 public:
  explicit FakeHealthCheck(std::shared_ptr<Journal> journal);

  void fail_open(std::string error);
  // Answers of the coming checks (true: an HTTP answer came); afterwards the default.
  void script(std::vector<bool> answers);
  void set_default(bool alive);

  Status open() override;
  asio::awaitable<Status> check() override;

  int opens() const;
  int checks() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Journal> journal_;
  std::optional<std::string> open_error_;
  std::deque<bool> script_;
  bool default_alive_ = true;
  int opens_ = 0;
  int checks_ = 0;
};

// The settings file holds `file`; a build lays the overlay over it. The relaunch switch
// follows AUTO_RELAUNCH_ORCHESTRATOR ("0", "no", "off", "false": off).
class FakeSettingsMapSource final : public orchestrator::SettingsMapSource {
 public:
  FakeSettingsMapSource(SettingsMap file, std::shared_ptr<Journal> journal);

  void set_managed(bool managed);
  void fail_builds(std::string error, int times = 1);

  Result<SettingsMap> build(const std::optional<SettingsMap>& overlay) override;
  bool managed_mode() override;
  bool auto_relaunch_enabled(const SettingsMap& settings) override;

  std::vector<std::optional<SettingsMap>> builds() const;

 private:
  mutable std::mutex mutex_;
  SettingsMap file_;
  std::shared_ptr<Journal> journal_;
  bool managed_ = true;
  std::optional<std::string> error_;
  int failures_left_ = 0;
  std::vector<std::optional<SettingsMap>> builds_;
};

class RecordingKeyPreparation final : public orchestrator::KeyPreparation {
 public:
  explicit RecordingKeyPreparation(std::shared_ptr<Journal> journal);
  asio::awaitable<void> prepare(const std::filesystem::path& executable) override;
  std::vector<std::filesystem::path> prepared() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Journal> journal_;
  std::vector<std::filesystem::path> prepared_;
};

// The managed road: "installs" to `installed_path`, prepares the key there and spawns.
// Launches can be held at their start until the test lets them go (in virtual time).
class FakeStartupInstall final : public orchestrator::StartupInstall {
 public:
  FakeStartupInstall(Clock& clock, std::shared_ptr<FakeOrchestratorProcesses> processes,
                     std::shared_ptr<RecordingKeyPreparation> keys, std::shared_ptr<Journal> journal);

  void fail_launches(std::string error, int times = 1);
  // Where the "installed" orchestrator is (a real file makes the last-launch road usable).
  void set_installed_path(std::filesystem::path path);
  // Puts a staged install into the pending-update slot.
  void stage_update();
  bool update_pending() const;

  // Launches wait at their start from now on, until `release_launches`.
  void hold_launches();
  void release_launches();
  bool launch_waiting() const;

  asio::awaitable<orchestrator::ChildResult> download_and_launch(SettingsMap settings) override;
  asio::awaitable<std::optional<orchestrator::ChildResult>> apply_pending_update(SettingsMap settings) override;

  static inline const std::filesystem::path staged_path = "/data/orchestrator.staged/corvanta_orchestrator";

 private:
  asio::awaitable<void> wait_if_held();

  Clock& clock_;
  std::shared_ptr<FakeOrchestratorProcesses> processes_;
  std::shared_ptr<RecordingKeyPreparation> keys_;
  std::shared_ptr<Journal> journal_;
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  int failures_left_ = 0;
  std::filesystem::path installed_path_ = "/data/orchestrator/corvanta_orchestrator";
  bool staged_ = false;
  bool held_ = false;
  bool waiting_ = false;
};

// All five doubles, wired to one journal.
struct FakeSupervisorServices {
  FakeSupervisorServices(Clock& clock, SettingsMap file = {{"FROM_FILE", "yes"}});

  std::shared_ptr<Journal> journal;
  std::shared_ptr<FakeOrchestratorProcesses> processes;
  std::shared_ptr<FakeHealthCheck> health;
  std::shared_ptr<FakeSettingsMapSource> settings;
  std::shared_ptr<RecordingKeyPreparation> keys;
  std::shared_ptr<FakeStartupInstall> install;

  orchestrator::SupervisorServices services() const;
};

}  // namespace corvanta::testing
