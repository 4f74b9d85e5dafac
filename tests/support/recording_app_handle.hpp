// An application handle for tests: folders below a temporary root, a virtual or real clock,
// and every emitted event, exit and restart recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_handle.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::testing {

struct EmittedEvent {
  std::string window;  // empty: every window
  std::string event;
  nlohmann::json payload;
};

class RecordingAppHandle final : public AppHandle {
 public:
  // Folders are created below `root` (a TempDir the caller keeps).
  RecordingAppHandle(const std::filesystem::path& root, Clock& clock, std::shared_ptr<Runtime> runtime = nullptr);

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void emit_to(std::string_view window_label, std::string_view event, const nlohmann::ordered_json& payload) override;
  void exit(int code) override;
  void restart() override;

  std::vector<EmittedEvent> events() const;
  std::vector<nlohmann::json> payloads(std::string_view event) const;
  // Blocks (real time, bounded) until `n` events of this name have been emitted.
  bool wait_for_events(std::string_view event, std::size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::optional<int> exit_code() const;
  int restarts() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<EmittedEvent> events_;
  std::optional<int> exit_code_;
  int restarts_ = 0;
};

}  // namespace corvanta::testing
