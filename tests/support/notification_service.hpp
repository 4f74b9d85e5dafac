// A notification service of the test's own: it owns org.freedesktop.Notifications on the session
// bus (the launcher's private one) and keeps every Notify call, on a thread with its own main
// context. The name is released when the object goes.
//
//   NotificationService service;            // service.ready(): it owns the name
//   ... the program shows a notification ...
//   service.shown()                         // [{app_name, icon, summary, body}] in order
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace corvanta::testing {

struct ShownNotification {
  std::string app_name, icon, summary, body;
};

class NotificationService {
 public:
  NotificationService();
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  bool ready();
  std::vector<ShownNotification> shown();
  // Waits (bounded) until at least `n` notifications were shown; answers them all.
  std::vector<ShownNotification> wait_for(std::size_t n, std::chrono::milliseconds timeout);

 private:
  void run();

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool failed_ = false;
  std::vector<ShownNotification> shown_;
};

}  // namespace corvanta::testing
