/*
 * Records emitted events, exits and restarts in memory instead of acting on them, so a test can
 * inspect them afterwards. One mutex guards the whole record, since events may be emitted on one
 * thread while a test waits on another. Readers get copies, and emitting wakes the waiters.
 */
#include "support/recording_app_handle.hpp"

#include <algorithm>

namespace corvanta::testing {
namespace fs = std::filesystem;

RecordingAppHandle::RecordingAppHandle(const fs::path& root, Clock& clock, std::shared_ptr<Runtime> runtime)
    : AppHandle(AppPaths::under(root), clock, std::move(runtime)) {
  // The base class is built first, so `paths()` is already filled in. Folders that exist are left
  // as they are.
  for (const auto* p : {&paths().data, &paths().local_data, &paths().config, &paths().cache, &paths().log,
                        &paths().resources})
    fs::create_directories(*p);
}

void RecordingAppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  {
    std::lock_guard g(mutex_);
    // Storing the payload as plain json sorts its object keys, so the order in which they were
    // emitted is not kept.
    events_.push_back({"", std::string(event), payload});
  }
  // Notified after the lock is released, so a woken waiter need not block on the mutex again.
  changed_.notify_all();
}

void RecordingAppHandle::emit_to(std::string_view window_label, std::string_view event, const nlohmann::ordered_json& payload) {
  {
    std::lock_guard g(mutex_);
    events_.push_back({std::string(window_label), std::string(event), payload});
  }
  changed_.notify_all();
}

void RecordingAppHandle::exit(int code) {
  {
    std::lock_guard g(mutex_);
    // The first code wins: exit(0) followed by exit(3) leaves 0.
    if (!exit_code_) exit_code_ = code;
  }
  changed_.notify_all();
}

void RecordingAppHandle::restart() {
  std::lock_guard g(mutex_);
  ++restarts_;
}

std::vector<EmittedEvent> RecordingAppHandle::events() const {
  std::lock_guard g(mutex_);
  return events_;
}

std::vector<nlohmann::json> RecordingAppHandle::payloads(std::string_view event) const {
  std::lock_guard g(mutex_);
  std::vector<nlohmann::json> out;
  // Matches by name alone, so events for one window and for every window come out together in
  // emission order.
  for (const auto& e : events_)
    if (e.event == event) out.push_back(e.payload);
  return out;
}

bool RecordingAppHandle::wait_for_events(std::string_view event, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The count includes events emitted before the call, so a wait that starts late still succeeds
  // at once. The timeout runs in real time, not on the handle's clock, and answers false.
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                  [&](const EmittedEvent& e) { return e.event == event; })) >= n;
  });
}

std::optional<int> RecordingAppHandle::exit_code() const {
  std::lock_guard g(mutex_);
  return exit_code_;
}

int RecordingAppHandle::restarts() const {
  std::lock_guard g(mutex_);
  return restarts_;
}

}  // namespace corvanta::testing
