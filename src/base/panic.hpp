// Panics: failures nobody can handle. Anything that escapes a task is caught at the task's
// boundary and logged at error under the target `panic` as
//   thread '<name>' panicked at '<message>': <file>:<line>
//   <stack trace>
// and the program goes on.
#pragma once

#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvanta::panic {

inline constexpr std::string_view target = "panic";

// An exception that knows where it was raised and carries the stack trace of that moment.
class Panic : public std::runtime_error {
 public:
  Panic(std::string message, std::source_location where, std::string trace);
  const std::source_location& where() const { return where_; }
  const std::string& trace() const { return trace_; }

 private:
  std::source_location where_;
  std::string trace_;
};

[[noreturn]] void raise(std::string message, std::source_location where = std::source_location::current());

// Installs the process-wide hook: an exception that reaches std::terminate is logged under
// `panic` before the process aborts.
void install_hook();

// Logs a caught exception as a panic. `where` names the boundary that caught it when the
// exception itself does not know where it was raised.
void report(std::exception_ptr error, std::source_location where = std::source_location::current());

// The panic line for an exception (without logging it).
std::string describe(std::exception_ptr error, std::source_location where);

// Runs `f`; a panic escaping it is reported and swallowed. Answers false after a panic.
template <typename F>
bool guard(F&& f, std::source_location where = std::source_location::current()) {
  try {
    f();
    return true;
  } catch (...) {
    report(std::current_exception(), where);
    return false;
  }
}

std::string current_stack_trace();

// This thread's name, "<unnamed>" when it has none.
std::string thread_name();
// Names this thread (Linux keeps the first 15 bytes).
void set_thread_name(std::string_view name);

}  // namespace corvanta::panic
