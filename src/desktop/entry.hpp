// The program's start-up pieces that need no window: the managed state registered before the
// setup hook, the context thread with its 8 MiB stack, and the fatal start-up exit (code 101).
// main.cpp strings them together with the shell in their fixed order.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/process_env.hpp"
#include "base/result.hpp"

namespace corvanta::desktop {

inline constexpr int fatal_exit_code = 101;
inline constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// Set (to any non-empty text) to make building the application context panic: tests use it to
// see the fatal start-up path of the real program.
inline constexpr std::string_view force_context_panic_variable = "CORVANTA_TEST_CONTEXT_PANIC";

// Registers the managed state that exists before the setup hook, in its fixed order: the proxy
// settings, the orchestrator id, the task scheduler, the key events, the background-updates
// switch and the pending staged update.
void register_managed_state(AppHandle& app);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to finish. Fails
// when the thread cannot be started.
Status run_on_new_thread(std::size_t stack_bytes, std::function<void()> work);

// Ends start-up: `message` as one line on standard error, then exit code 101.
[[noreturn]] void fatal_startup_error(std::string_view message);

// Builds the application context on the context thread and waits for it. A panic while building
// is logged, named on standard error in one line, and ends the program with code 101, as do a
// failed build and a context thread that cannot be started.
template <typename T>
T build_context_or_exit(const std::function<Result<T>()>& build) {
  std::optional<Result<T>> built;
  std::exception_ptr panicked;
  auto started = run_on_new_thread(context_stack_bytes, [&] {
    panic::set_thread_name("context");
    try {
      if (auto forced = process_env::get(force_context_panic_variable); forced && !forced->empty())
        panic::raise("building the application context was made to fail (" + std::string(force_context_panic_variable) + ")");
      built.emplace(build());
    } catch (...) {
      panicked = std::current_exception();
    }
  });
  if (!started) fatal_startup_error("unable to create thread with 8MiB stack");
  if (panicked) {
    panic::report(panicked);
    fatal_startup_error("the generated application context panicked during creation");
  }
  if (!*built) fatal_startup_error("error while building the application context: " + built->error().message());
  return std::move(**built);
}

}  // namespace corvanta::desktop
