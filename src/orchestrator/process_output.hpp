// The orchestrator's standard output and error, read line by line into the client's log under
// the target `orchestrator`, at the level the line itself names.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/log.hpp"

namespace corvanta::orchestrator {

inline constexpr std::string_view kOrchestratorLogTarget = "orchestrator";
inline constexpr std::size_t kOutputBufferBytes = 8192;
// A line that never ends is handed on in pieces of this size, so a runaway writer cannot make
// the reader hold an unbounded line.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;

// A line whose first character is a digit and whose text right after its first blank begins
// with DEBUG, INFO, WARNING, ERROR or CRITICAL has that level (CRITICAL counts as error);
// every other line is info.
log::Level orchestrator_line_level(std::string_view line);

// Logs one output line (with its end characters) at its level; the message loses one trailing
// "\n" or "\r\n", a lone trailing "\r" stays.
void log_orchestrator_message(std::string_view line);

using LineSink = std::function<void(std::string_view line)>;

// Reads `fd` until it ends and hands each line, decoded as UTF-8 (invalid bytes replaced), to
// `sink`. A line ends at a line feed or, when the bytes read so far hold none, at a carriage
// return that is not the last byte read (a CR right at the end waits for the next read, so a
// CRLF split between two reads stays one end). `stream` ("stdout", "stderr") names the stream
// in the reader's own log lines. Closes `fd` when done.
void pump_lines(int fd, std::string_view stream, const LineSink& sink);

}  // namespace corvanta::orchestrator
