/*
 * Makes a small shell script the session's default opener and reads back what it was given. The
 * constructor writes the script, a desktop entry that runs it and a mimeapps.list that names the
 * entry. After that the record file is the only link between the programs that open something and
 * the test, so each query reads it again from the start.
 */
#include "support/recording_handler.hpp"

#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/process_env.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::testing {
namespace fs = std::filesystem;

RecordingHandler::RecordingHandler(fs::path record) : record_(std::move(record)) {
  auto data = fs::path(process_env::get("XDG_DATA_HOME").value_or(""));
  auto config = fs::path(process_env::get("XDG_CONFIG_HOME").value_or(""));
  // Checked before the first write: with an empty variable the paths below would be relative and
  // land in the working directory.
  if (data.empty() || config.empty()) throw std::runtime_error("the launcher sets no XDG folders");
  auto script = data / "recording-handler.sh";
  write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  write_text(data / "applications/recording-handler.desktop",
             "[Desktop Entry]\nType=Application\nName=Recording handler\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;"
                 "x-scheme-handler/tel;text/plain;inode/directory;\n");
  write_text(config / "mimeapps.list",
             "[Default Applications]\n"
             "x-scheme-handler/https=recording-handler.desktop\nx-scheme-handler/http=recording-handler.desktop\n"
             "x-scheme-handler/mailto=recording-handler.desktop\nx-scheme-handler/tel=recording-handler.desktop\n"
             "text/plain=recording-handler.desktop\ninode/directory=recording-handler.desktop\n");
}

std::vector<std::string> RecordingHandler::opened() const {
  std::vector<std::string> lines;
  // A record file that does not exist yet reads as no lines, not as an error.
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> RecordingHandler::wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Read once before the clock is looked at, so a zero timeout still answers what is there. After
  // a timeout the list may be shorter than n.
  auto lines = opened();
  while (lines.size() < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = opened();
  }
  return lines;
}

}  // namespace corvanta::testing
