/*
 * Turns a stream of raw bytes into log entries. `pump_lines` blocks on a descriptor, cuts what
 * arrives into lines and passes each to its sink; `log_orchestrator_message` is such a sink, which
 * picks the level from the line and drops its line end. Unfinished text lives in a local buffer of
 * `pump_lines`, so each stream can run on its own thread.
 */
#include "orchestrator/process_output.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/utf8.hpp"

namespace corvanta::orchestrator {
namespace {

constexpr std::string_view log_target = "desktop::orchestrator";

}  // namespace

// "10:15:02 ERROR lost" is an error, but "10:15:02 main ERROR lost" is info, since only the text
// after the first blank counts. The match is by prefix, so "3 ERRORS found" is an error too.
log::Level orchestrator_line_level(std::string_view line) {
  auto blank = line.find(' ');
  if (blank == std::string_view::npos || line.empty() || line[0] < '0' || line[0] > '9') return log::Level::info;
  std::string_view word = line.substr(blank + 1);
  struct Word {
    std::string_view text;
    log::Level level;
  };
  static constexpr std::array<Word, 5> words{{{"DEBUG", log::Level::debug},
                                              {"INFO", log::Level::info},
                                              {"WARNING", log::Level::warn},
                                              {"ERROR", log::Level::error},
                                              {"CRITICAL", log::Level::error}}};
  for (const auto& w : words)
    if (word.starts_with(w.text)) return w.level;
  return log::Level::info;
}

void log_orchestrator_message(std::string_view line) {
  auto level = orchestrator_line_level(line);
  if (!log::enabled(level, kOrchestratorLogTarget)) return;
  std::string_view message = line;
  // The longer ending is tested first, or a "\r\n" line would keep its "\r".
  if (message.ends_with("\r\n")) message.remove_suffix(2);
  else if (message.ends_with('\n')) message.remove_suffix(1);
  log::write(level, kOrchestratorLogTarget, message);
}

void pump_lines(int fd, std::string_view stream, const LineSink& sink) {
  std::string pending;
  char buf[kOutputBufferBytes];
  // `len` includes the line end. Decoding happens here, not per read, so a character split between
  // two reads is whole again.
  auto hand_on = [&](size_t len) {
    sink(utf8_lossy(std::string_view(pending).substr(0, len)));
    pending.erase(0, len);
  };
  for (;;) {
    // Every complete line in what has been read so far.
    for (;;) {
      // A line feed anywhere wins over an earlier carriage return: "a\rb\nc" gives "a\rb\n" and
      // keeps "c". With no line feed, "50%\r60%" gives "50%\r".
      if (auto lf = pending.find('\n'); lf != std::string::npos) hand_on(lf + 1);
      else if (auto cr = pending.find('\r'); cr != std::string::npos && cr + 1 < pending.size()) hand_on(cr + 1);
      else if (pending.size() >= kMaxLineBytes) hand_on(kMaxLineBytes);
      else break;
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      log::error(log_target, "Stopped reading orchestrator {}: {}", stream, std::strerror(errno));
      break;
    }
    // The end comes only when every process holding the write end has closed it, which can be
    // later than the leader's exit.
    if (n == 0) {
      // A last line without an end, or one whose final "\r" was still waiting, goes out here.
      if (!pending.empty()) hand_on(pending.size());
      log::debug(log_target, "Orchestrator {} closed; stopped reading it.", stream);
      break;
    }
    pending.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace corvanta::orchestrator
