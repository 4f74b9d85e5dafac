/*
 * Turns exceptions into one logged text with thread name, message, source position and stack
 * trace. raise() stores position and trace in the Panic it throws; describe() later reads them
 * back, and report() logs and flushes the result. The terminate hook sends uncaught exceptions
 * down the same path.
 */
#include "base/panic.hpp"

#include <pthread.h>

#include <cstdio>
#include <sstream>

#include <boost/stacktrace.hpp>

#include "base/log.hpp"

namespace corvanta::panic {

Panic::Panic(std::string message, std::source_location where, std::string trace)
    : std::runtime_error(std::move(message)), where_(where), trace_(std::move(trace)) {}

void raise(std::string message, std::source_location where) {
  // The trace is taken before the throw, as unwinding would lose these frames.
  throw Panic(std::move(message), where, current_stack_trace());
}

std::string current_stack_trace() {
  std::ostringstream out;
  out << boost::stacktrace::stacktrace();
  return out.str();
}

std::string thread_name() {
  char buf[64] = {0};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0 || buf[0] == '\0') return "<unnamed>";
  return buf;
}

void set_thread_name(std::string_view name) {
  // Linux allows 15 characters plus the null and rejects longer names outright.
  std::string n(name.substr(0, 15));
  pthread_setname_np(pthread_self(), n.c_str());
}

std::string describe(std::exception_ptr error, std::source_location where) {
  std::string message = "Box<Any>";
  std::string trace;
  std::source_location at = where;
  try {
    std::rethrow_exception(error);
  } catch (const Panic& p) {
    message = p.what();
    trace = p.trace();
    at = p.where();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (const char* text) {
    message = text;
  } catch (const std::string& text) {
    message = text;
  } catch (...) {
  }
  // For other exceptions the trace shows where describe() runs, not where the throw happened.
  if (trace.empty()) trace = current_stack_trace();
  return "thread '" + thread_name() + "' panicked at '" + message + "': " + at.file_name() + ":" +
         std::to_string(at.line()) + "\n" + trace;
}

void report(std::exception_ptr error, std::source_location where) {
  log::write(log::Level::error, target, describe(error, where));
  log::flush();
}

void install_hook() {
  // Static, so the captureless handler can reach it.
  static std::terminate_handler previous = nullptr;
  previous = std::set_terminate([] {
    if (auto e = std::current_exception()) report(e, std::source_location::current());
    else log::write(log::Level::error, target, "thread '" + thread_name() + "' terminated without an exception\n" +
                                                   current_stack_trace());
    log::flush();
    if (previous) previous();
    std::abort();
  });
}

}  // namespace corvanta::panic
