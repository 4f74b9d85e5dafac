// Watching files and folders for the page (inotify): each watcher has a thread of its own that
// reads the kernel's events, gathers them for `delay` and hands each batch to its sink.
// Recursive watchers also follow folders created below the watched ones.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace corvanta::shell::plugins {

struct WatchEvent {
  std::string kind;  // "create", "modify", "remove", "rename"
  std::vector<std::filesystem::path> paths;
};

class Watcher {
 public:
  using Sink = std::function<void(const WatchEvent&)>;

  // Fails when a path cannot be watched (missing, unreadable) or inotify is unavailable.
  static Result<std::unique_ptr<Watcher>> start(const std::vector<std::filesystem::path>& paths, bool recursive,
                                                std::chrono::milliseconds delay, Sink sink);
  ~Watcher();  // stops the thread; no event is handed on afterwards
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  Watcher() = default;
  Status add(const std::filesystem::path& path, bool below);
  void run();
  void handle(const char* buffer, std::size_t size, std::vector<WatchEvent>& pending);

  int inotify_ = -1;
  int stop_ = -1;  // eventfd
  bool recursive_ = false;
  std::chrono::milliseconds delay_{0};
  Sink sink_;
  std::map<int, std::filesystem::path> watches_;  // watch descriptor -> folder or file
  std::thread thread_;
};

}  // namespace corvanta::shell::plugins
