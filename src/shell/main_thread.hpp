// The GTK main loop owns the main thread; work from other threads reaches it through here.
#pragma once

#include <functional>

namespace corvanta::shell::main_thread {

// Queues `work` on the main loop (any thread; never runs it inline).
void post(std::function<void()> work);
// Whether the caller is the main thread (the one that first called `adopt`).
bool is_current();
// Makes the calling thread the main thread.
void adopt();

}  // namespace corvanta::shell::main_thread
