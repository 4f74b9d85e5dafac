// The application handle: what every subsystem receives from the shell. It gives the per-user
// folders, managed state by type, the clock and the runtime, and sends events to the window.
// The live shell derives from it; tests use tests/support/recording_app_handle.hpp.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

namespace corvanta {

class Clock;
class Runtime;

struct AppPaths {
  std::filesystem::path data;        // per-user application data
  std::filesystem::path local_data;  // per-user local (not roaming) data
  std::filesystem::path config;      // per-user configuration
  std::filesystem::path cache;
  std::filesystem::path log;
  std::filesystem::path resources;   // files shipped with the program

  // The XDG locations for an application identifier; `CORVANTA_RESOURCES_DIR` overrides the
  // resources folder, which otherwise is `resources/` beside the executable.
  static AppPaths xdg(std::string_view identifier);
  // Every folder below one root (tests).
  static AppPaths under(const std::filesystem::path& root);
};

class AppHandle {
 public:
  AppHandle(AppPaths paths, Clock& clock, std::shared_ptr<Runtime> runtime);
  virtual ~AppHandle();
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  const AppPaths& paths() const { return paths_; }
  Clock& clock() const { return clock_; }
  Runtime& runtime() const;
  bool has_runtime() const { return runtime_ != nullptr; }

  // Managed state, one value per type. `manage` answers false when the type already has one.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard g(state_mutex_);
    return state_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }
  template <typename T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard g(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Events to the web interface: to every window, or to one window by label. Payloads keep their
  // members in the order they were written.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual void emit_to(std::string_view window_label, std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // Ends the application in order (the exit sequence runs) with this code.
  virtual void exit(int code) = 0;
  // Restarts the whole application.
  virtual void restart() = 0;

 private:
  AppPaths paths_;
  Clock& clock_;
  std::shared_ptr<Runtime> runtime_;
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
};

}  // namespace corvanta
