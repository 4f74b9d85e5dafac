/*
 * Runs the caller's writes while a second thread keeps opening and reading the path, and reads a
 * descriptor opened beforehand once before and once after them. Until the join only the reader
 * thread touches torn and reads, so they need no lock.
 */
#include "support/replacement_witness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace corvanta::testing {
namespace {

std::string read_from_start(int fd) {
  std::string out;
  char chunk[65536];
  for (off_t at = 0;;) {
    // pread takes its own offset and leaves the descriptor's position alone, so a second call on
    // the same descriptor starts at byte 0 again.
    ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n <= 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace

ReplacementWitness witness_replacement(const std::filesystem::path& file, const std::vector<std::string>& whole,
                                       const std::function<void()>& writes) {
  ReplacementWitness seen;
  int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (held < 0) throw std::runtime_error("cannot open " + file.string());
  seen.held_before = read_from_start(held);

  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        if (seen.torn.size() < 10) seen.torn.push_back("(no file)");
        continue;
      }
      std::string text = read_from_start(fd);
      ::close(fd);
      ++seen.reads;
      // After 10 samples, missing files included, texts are dropped but reads still counts.
      if (std::ranges::find(whole, text) == whole.end() && seen.torn.size() < 10) seen.torn.push_back(text);
    }
  });
  writes();
  done = true;
  reader.join();
  seen.held_after = read_from_start(held);
  ::close(held);
  return seen;
}

}  // namespace corvanta::testing
