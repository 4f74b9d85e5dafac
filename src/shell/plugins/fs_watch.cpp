/*
 * Turns inotify events into batches of WatchEvent for a sink. The starting thread opens the
 * descriptors and registers the paths; then a thread of its own polls for events, merges repeats
 * and calls the sink once the delay has passed. The watch table has no lock, because it is filled
 * before that thread starts and afterwards used by that thread alone. An eventfd wakes the thread
 * when the watcher is destroyed.
 */
#include "shell/plugins/fs_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/log.hpp"
#include "base/panic.hpp"

namespace corvanta::shell::plugins {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_DELETE_SELF |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF;

// A rename within watched folders arrives as two events, one for the old name and one for the new,
// and both become "rename". Writes, closes after writing and attribute changes fall through to
// "modify".
const char* kind_of(std::uint32_t mask) {
  if (mask & IN_CREATE) return "create";
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return "remove";
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return "rename";
  return "modify";
}

}  // namespace

Result<std::unique_ptr<Watcher>> Watcher::start(const std::vector<fs::path>& paths, bool recursive,
                                                std::chrono::milliseconds delay, Sink sink) {
  std::unique_ptr<Watcher> w(new Watcher());
  w->recursive_ = recursive;
  w->delay_ = delay;
  w->sink_ = std::move(sink);
  // The descriptor must not block: run() reads until nothing is left and would otherwise hang
  // there, deaf to stop_.
  w->inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  w->stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (w->inotify_ < 0 || w->stop_ < 0) return failf("cannot watch files: {}", std::strerror(errno));
  for (const auto& path : paths) CORVANTA_TRY_VOID(w->add(path, recursive));
  // The raw pointer stays good because the destructor joins the thread before the object goes.
  w->thread_ = std::thread([raw = w.get()] {
    panic::set_thread_name("fs-watch");
    panic::guard([raw] { raw->run(); });
  });
  return w;
}

Watcher::~Watcher() {
  if (stop_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
  }
  // The join comes before the closes, since the thread still polls both descriptors. The sink
  // therefore must not destroy its own watcher.
  if (thread_.joinable()) thread_.join();
  if (inotify_ >= 0) ::close(inotify_);
  if (stop_ >= 0) ::close(stop_);
}

Status Watcher::add(const fs::path& path, bool below) {
  int wd = ::inotify_add_watch(inotify_, path.c_str(), kMask);
  if (wd < 0) return failf("failed to watch {}: {} (os error {})", path.string(), std::strerror(errno), errno);
  watches_[wd] = path;
  std::error_code ec;
  if (!below || !fs::is_directory(path, ec)) return {};
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so the second test keeps linked folders out. A subfolder that
    // cannot be watched is passed over, whereas a failure on the path itself is returned.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      int sub = ::inotify_add_watch(inotify_, it->path().c_str(), kMask);
      if (sub >= 0) watches_[sub] = it->path();
    }
  }
  return {};
}

void Watcher::handle(const char* buffer, std::size_t size, std::vector<WatchEvent>& pending) {
  for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    // len counts the padding after the name: a 16-byte header with "a.txt" padded to 16 bytes
    // moves `at` by 32.
    at += sizeof(inotify_event) + event->len;
    if (event->mask & IN_IGNORED) {
      watches_.erase(event->wd);
      continue;
    }
    auto it = watches_.find(event->wd);
    if (it == watches_.end()) continue;
    fs::path path = event->len > 0 ? it->second / event->name : it->second;
    if (recursive_ && (event->mask & (IN_CREATE | IN_MOVED_TO)) && (event->mask & IN_ISDIR))
      (void)add(path, true);  // a folder already gone again has nothing left to watch
    const char* kind = kind_of(event->mask);
    // Repeated changes of one path within a batch are one event.
    bool seen = std::ranges::any_of(pending, [&](const WatchEvent& e) {
      return e.kind == kind && std::ranges::find(e.paths, path) != e.paths.end();
    });
    if (!seen) pending.push_back({kind, {path}});
  }
}

void Watcher::run() {
  alignas(inotify_event) char buffer[16 * 1024];
  std::vector<WatchEvent> pending;
  std::chrono::steady_clock::time_point due{};
  for (;;) {
    int timeout = -1;
    if (!pending.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      log::error("desktop::shell::plugins::fs", "watching files stopped: {}", std::strerror(errno));
      return;
    }
    // Stopping comes first, so a batch still pending is dropped.
    if (fds[1].revents & POLLIN) return;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      bool was_empty = pending.empty();
      for (;;) {
        auto n = ::read(inotify_, buffer, sizeof buffer);
        if (n <= 0) break;
        handle(buffer, static_cast<std::size_t>(n), pending);
      }
      // The deadline runs from the first event of a batch and later ones do not move it: with a
      // delay of 200 ms, changes at 0 and 150 ms are both delivered at about 200 ms.
      if (was_empty && !pending.empty()) due = std::chrono::steady_clock::now() + delay_;
    }
    if (!pending.empty() && std::chrono::steady_clock::now() >= due) {
      for (const auto& event : pending) sink_(event);
      pending.clear();
    }
  }
}

}  // namespace corvanta::shell::plugins
