// A recording program made the user's default handler for web, mail and phone links, plain text
// files and folders, in the private XDG folders of the test's session (with-keyring.sh or
// with-display.sh set them): every address it is given lands, one a line, in a file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace corvanta::testing {

class RecordingHandler {
 public:
  // Installs the handler; `record` is the file it writes to.
  explicit RecordingHandler(std::filesystem::path record);

  // The addresses opened so far, oldest first.
  std::vector<std::string> opened() const;
  // Waits (bounded) until at least `n` addresses were opened; answers those there are.
  std::vector<std::string> wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  const std::filesystem::path& record() const { return record_; }

 private:
  std::filesystem::path record_;
};

}  // namespace corvanta::testing
