/*
 * Fills the application handle with shared objects that other code looks up by type, runs work on
 * a thread with a chosen stack size, and ends a start-up that cannot go on. The thread runner
 * joins before it returns, so the work may refer to the caller's local variables, as
 * build_context_or_exit does. The three functions share no state of their own.
 */
#include "desktop/entry.hpp"

#include <pthread.h>

#include <memory>

#include "jobs/task_scheduler.hpp"
#include "keys/key_events.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "orchestrator/proxy.hpp"
#include "base/process_env.hpp"
#include "build_settings.hpp"
#include "orchestrator_update/background.hpp"
#include "orchestrator_update/update_settings.hpp"

namespace corvanta::desktop {

void register_managed_state(AppHandle& app) {
  app.manage(std::make_shared<orchestrator::ManagedProxyConfig>());
  app.manage(std::make_shared<orchestrator::ManagedOrchestratorId>(orchestrator::OrchestratorProcessUUID::fresh()));
  app.manage(std::make_shared<jobs::ManagedScheduler>());
  app.manage(std::make_shared<keys::KeyEvents>());
  app.manage(std::make_shared<orchestrator_update::OrchestratorBackgroundUpdates>());
  app.manage(std::make_shared<orchestrator_update::PendingUpdate>());
  // The update roads' values: the build's, which a development build lets the environment replace.
  auto update_settings = orchestrator_update::UpdateSettings::of_build();
  // Has to come before the settings are moved into the managed object, so that whoever looks them
  // up finds the final values.
  orchestrator_update::replace_from_environment(update_settings, build::allow_env_overrides, process_env::get);
  app.manage(std::make_shared<orchestrator_update::ManagedUpdateSettings>(std::move(update_settings)));
}

Status run_on_new_thread(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) return failf("pthread_attr_init: {}", rc);
  // Set up after pthread_attr_init has succeeded, it destroys the attributes on every return
  // below.
  struct AttrGuard {
    pthread_attr_t* a;
    ~AttrGuard() { ::pthread_attr_destroy(a); }
  } guard{&attr};
  if (int rc = ::pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) return failf("pthread_attr_setstacksize: {}", rc);

  // The callable lives on the heap to pass through the void* argument. If pthread_create fails,
  // this pointer still owns it and frees it.
  auto body = std::make_unique<std::function<void()>>(std::move(work));
  pthread_t thread;
  auto trampoline = +[](void* arg) -> void* {
    std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
    // An exception leaving a thread's start function would end the process, hence the guard. The
    // returned Status tells whether the thread started, not how the work went.
    panic::guard(*f);
    return nullptr;
  };
  if (int rc = ::pthread_create(&thread, &attr, trampoline, body.get()); rc != 0) return failf("pthread_create: {}", rc);
  body.release();  // the thread owns it now
  ::pthread_join(thread, nullptr);
  return {};
}

void fatal_startup_error(std::string_view message) {
  log::flush();
  // The length is passed along because a string_view need not end in NUL.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::exit(fatal_exit_code);
}

}  // namespace corvanta::desktop
