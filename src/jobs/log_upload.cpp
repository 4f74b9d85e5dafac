/*
 * Prepares a copy of the application's log in the log folder and posts it as a form upload.
 * prepare_log_file_upload makes the copy: from the live log, shortened by process_log_file when it
 * is over the limit, or from a rotated log when the live one is empty. upload_log_file then sends
 * whatever lies under the fixed copy name, so preparation has to come first. The two steps share
 * nothing but that file, which is deleted after a successful upload and stays on disk after a
 * failed one.
 */
#include "jobs/log_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "base/app_handle.hpp"
#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "base/os_utils.hpp"

namespace corvanta::jobs {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view T = log_upload_log_target;
// The size of one read, not a limit on line length: longer lines pass through in several pieces.
constexpr std::size_t read_buffer_bytes = 8192;
constexpr std::string_view invalid_utf8 = "stream did not contain valid UTF-8";

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

std::string live_log_name() { return log::FileOptions{}.stem + ".log"; }
// The underscore keeps the live log out of the search for rotated ones: with a stem of "app",
// "app.log" does not start with "app_".
std::string rotated_prefix() { return log::FileOptions{}.stem + "_"; }

using fs_util::Fd;

// Asks the open descriptor, not the path, so the answer belongs to the file being read even if
// rotation renames it meanwhile.
Result<std::uint64_t> file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// write may take fewer bytes than it is given, so the written part is dropped from the front and
// the rest is tried again. A failure can leave part of the data in the file.
Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Checks UTF-8 that arrives in pieces: a sequence may be split between two pieces.
class Utf8Check {
 public:
  // Validates what is complete and holds back at most three bytes, an unfinished sequence at the
  // end, for the next call. A false result means that the bytes are malformed, not merely cut off.
  bool feed(std::string_view piece) {
    std::string data = std::move(pending_);
    pending_.clear();
    data.append(piece);
    // A lead byte among the last three whose sequence is not complete yet waits for more.
    std::size_t cut = data.size();
    // Three bytes back is far enough, as the longest sequence has four bytes and a lead byte four
    // back is already complete.
    for (std::size_t back = 1; back <= 3 && back <= data.size(); ++back) {
      const auto b = static_cast<unsigned char>(data[data.size() - back]);
      if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      // For E2 82 at the end, the lead byte is found at back = 2 and needs 3 bytes, so both wait.
      // Once AC arrives it is found at back = 3, nothing is held back and the whole character is
      // checked.
      if (need > back) cut = data.size() - back;
      break;
    }
    pending_ = data.substr(cut);
    return os::is_valid_utf8(std::string_view(data).substr(0, cut));
  }
  // Call after the last piece: bytes still pending are a character that was never completed.
  bool finish() const { return pending_.empty(); }

 private:
  std::string pending_;
};

// Reads a file through one buffer, line by line or as the rest of the stream.
class BufferedReader {
 public:
  explicit BufferedReader(int fd) : fd_(fd), buffer_(read_buffer_bytes) {}

  // Hands the next line (up to and including its line feed; the last may lack one) to `sink`
  // piece by piece. Answers false at the end of the file (nothing was read). With `check`, the
  // line must be UTF-8.
  template <typename Sink>
  Result<bool> line(bool check, Sink&& sink) {
    // The check starts afresh for each line. That is sound because a line feed is a single byte
    // that cannot occur inside a multi-byte sequence.
    Utf8Check utf8;
    bool any = false;
    while (true) {
      if (begin_ == end_) {
        auto filled = fill();
        if (!filled) return std::unexpected(std::move(filled).error());
        if (!*filled) break;
      }
      const char* start = buffer_.data() + begin_;
      const char* stop = buffer_.data() + end_;
      const char* lf = std::find(start, stop, '\n');
      const bool complete = lf != stop;
      // Takes in the line feed when there is one, otherwise everything buffered; the loop then
      // refills and goes on with the same line.
      const std::string_view piece(start, static_cast<std::size_t>((complete ? lf + 1 : stop) - start));
      begin_ += piece.size();
      any = true;
      // Checked before the sink sees the piece, so a malformed piece is not written, though
      // earlier pieces of the same line may have been.
      if (check && !utf8.feed(piece)) return fail(std::string(invalid_utf8));
      CORVANTA_TRY_VOID(sink(piece));
      if (complete) break;
    }
    // Matters for a last line without a line feed: a line that ends in one leaves nothing pending.
    if (check && !utf8.finish()) return fail(std::string(invalid_utf8));
    return any;
  }

  // Moves to `offset` bytes before the end, dropping what the buffer holds.
  Status seek_from_end(std::uint64_t offset) {
    // Fails if the offset is larger than the file, as the position would be negative. The buffered
    // bytes come from the old position and have to go, or the next read would return them first.
    if (::lseek(fd_, -static_cast<off_t>(offset), SEEK_END) < 0) return fail(errno_text(errno));
    begin_ = end_ = 0;
    return {};
  }

  // Writes the buffered bytes and then the rest of the file to `out`.
  Status copy_rest(int out) {
    // Starts with the buffer because line() usually reads past the line it returns; copying
    // straight from the descriptor would lose those bytes. Reading goes on to the end of the file
    // as it is then, including lines appended since its size was taken.
    while (true) {
      if (begin_ == end_) {
        auto filled = fill();
        if (!filled) return std::unexpected(std::move(filled).error());
        if (!*filled) return {};
      }
      CORVANTA_TRY_VOID(write_all(out, std::string_view(buffer_.data() + begin_, end_ - begin_)));
      begin_ = end_;
    }
  }

 private:
  // Overwrites the buffer from the start, so call it only when begin_ equals end_. Answers false
  // at the end of the file; an interrupted read is repeated.
  Result<bool> fill() {
    while (true) {
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno_text(errno));
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      return n > 0;
    }
  }

  int fd_;
  std::vector<char> buffer_;
  // The unread bytes are [begin_, end_); equal values mean that the buffer is used up.
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace

// Writes the log to the copy and answers the copy's size. A log of up to limit bytes is copied
// whole; a larger one becomes its first cut_head_lines lines, the banner and the tail. The limit
// applies to the tail alone, with head and banner on top: for a limit of 1000 and a log of 5000
// bytes, the tail is taken from byte 4000 on, after the next line feed.
Result<std::uint64_t> process_log_file(const fs::path& live, const fs::path& copy, std::uint64_t limit) {
  Fd in(::open(live.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return failf("Could not open input log file: {}", errno_text(errno));
  auto size = file_size(in.get());
  if (!size) return failf("Could not get file metadata: {}", size.error().message());
  // Truncates, so nothing of an earlier copy remains behind shorter content.
  Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.ok()) return failf("Could not create output file: {}", errno_text(errno));

  BufferedReader reader(in.get());
  if (*size > limit) {
    for (std::size_t n = 0; n < cut_head_lines; ++n) {
      // line() returns read errors and sink errors through the same result; this records that the
      // sink failed, so the message can name the right side.
      std::optional<std::string> write_failure;
      auto read = reader.line(true, [&](std::string_view piece) -> Status {
        if (auto written = write_all(out.get(), piece); !written) {
          write_failure = written.error().message();
          return written;
        }
        return {};
      });
      if (write_failure) return failf("Could not write line: {}", *write_failure);
      if (!read) return failf("Could not read line: {}", read.error().message());
      // The log has fewer lines than the head asks for; the banner and the tail still follow.
      if (!*read) break;
    }
    if (auto written = write_all(out.get(), truncation_banner); !written)
      return failf("Could not write truncation message: {}", written.error().message());
    if (auto moved = reader.seek_from_end(limit); !moved)
      return failf("Could not seek in file: {}", moved.error().message());
    // The cut may fall inside a line, even inside a character: that partial line is dropped
    // whole, so the tail starts at a line start and holds no broken character.
    auto skipped = reader.line(false, [](std::string_view) -> Status { return {}; });
    if (!skipped) return failf("Could not read partial line: {}", skipped.error().message());
  }
  if (auto copied = reader.copy_rest(out.get()); !copied)
    return failf("Could not copy remaining content: {}", copied.error().message());
  auto written = file_size(out.get());
  if (!written) return failf("Could not get output file metadata: {}", written.error().message());
  return *written;
}

// Fallback for an empty live log: replaces the copy with the last rotated log and answers its
// size. Unlike process_log_file it copies the file whole, whatever its size.
Result<std::uint64_t> try_upload_latest_rotated_log_file(const fs::path& log_dir, const fs::path& copy) {
  log::debug(T, "Copied 0 bytes - the log file has probably just been rotated; try to copy the previous file...");
  std::error_code ec;
  fs::directory_iterator it(log_dir, ec);
  if (ec) return failf("Could not read files in the logs directory: {}", ec.message());
  std::vector<std::string> names;
  const std::string prefix = rotated_prefix();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (os::is_valid_utf8(name) && name.starts_with(prefix) && name.ends_with(".log")) names.push_back(std::move(name));
  }
  // "Latest" is decided by name, not by modification time, so the part after the prefix has to
  // sort in time order.
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : " ") + n;
    return fail("Could not find log file to upload - the expected file had 0 bytes and only found these files: " +
                joined);
  }
  log::debug(T, "Found other log files, uploading the latest rotated file: {}", names.back());
  fs::copy_file(log_dir / names.back(), copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return failf("Could not copy log file: {}", ec.message());
  const auto copied = fs::file_size(copy, ec);
  if (ec) return failf("Could not copy log file: {}", ec.message());
  return static_cast<std::uint64_t>(copied);
}

// Leaves the file that upload_log_file sends and answers its size. The plain copy made first shows
// whether the live log has content; if it does, process_log_file reads the live log again and
// overwrites that copy.
Result<std::uint64_t> prepare_log_file_upload(const AppHandle& app) {
  const fs::path dir = app.paths().log;
  if (dir.empty()) return fail("Could not find the app's log folder");
  const fs::path live = dir / live_log_name();
  const fs::path copy = dir / upload_copy_name;
  std::error_code ec;
  fs::copy_file(live, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return failf("Could not copy log file: {}", ec.message());
  const auto copied = fs::file_size(copy, ec);
  if (ec) return failf("Could not copy log file: {}", ec.message());
  if (copied == 0) return try_upload_latest_rotated_log_file(dir, copy);
  return process_log_file(live, copy);
}

// Cuts the query and the fragment, which may carry access tokens, before masking credentials:
// "host/put?key=1" is logged as "host/put". Without either mark, find_first_of gives npos and the
// whole text is kept.
std::string loggable_url(std::string_view url) {
  const auto end = url.find_first_of("?#");
  return http::mask_credentials(url.substr(0, end));
}

// Expects the copy to exist already and fails on its size query if it does not. The call returns
// only when http::send has answered.
Result<void> upload_log_file(const AppHandle& app, orchestrator::ManagedProxyConfig& proxy_config,
                             const std::string& upload_url, const UploadFields& upload_fields,
                             const LogUploadOptions& options) {
  std::string names;
  // Collects the field names for the log line; the values are left out of it, as they may be
  // confidential.
  for (const auto& [name, value] : upload_fields) names += (names.empty() ? "" : ",") + name;
  log::debug(T, "Going to upload log file to {} with fields: {}", loggable_url(upload_url), names);

  log::info(T, "Acquiring proxy config mutex");
  const orchestrator::ProxyConfig settings = proxy_config.get();
  log::info(T, "Proxy config mutex acquired");

  http::Request request;
  request.method = "POST";
  request.url = upload_url;
  request.proxy = orchestrator::to_http_client_proxy(settings);
  request.timeouts = options.timeouts;
  request.ca_file = options.ca_file;

  const fs::path dir = app.paths().log;
  if (dir.empty()) return fail("Could not find the app's log folder");
  const fs::path copy = dir / upload_copy_name;
  std::error_code ec;
  const auto size = fs::file_size(copy, ec);
  if (ec) return failf("Could not get log file metadata: {}", ec.message());
  {
    // Opened only to test access, so an unreadable copy is reported with its own system error
    // before any request is made.
    Fd readable(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
    if (!readable.ok()) return failf("Could not open log to upload: {}", errno_text(errno));
  }
  // The fields go in ahead of the file part, so a receiver that reads the form in order has them
  // before the file's bytes.
  for (const auto& [name, value] : upload_fields) request.form.push_back(http::FormPart::field(name, value));
  // Streamed from disk with the file's length; an empty file name sends the part without one.
  request.form.push_back(http::FormPart::file_part("file", copy, "text/plain", ""));
  log::trace(T, "Uploading {} bytes", size);

  auto response = http::send(request);
  if (!response) return failf("Could not upload log file: {}", response.error().message());
  // Only a 2xx status counts as delivered; for any other the copy is kept and the caller gets an
  // error with the status, while the response body goes to the log.
  if (response->status >= 200 && response->status <= 299) {
    log::debug(T, "Log upload finished with code {}, removing uploaded file", response->status_text());
    fs::remove(copy, ec);
    // Reports an error although the server has accepted the log, so a failure from this function
    // does not prove that nothing was uploaded.
    if (ec) return failf("Could not remove uploaded log file: {}", ec.message());
    return {};
  }
  log::error(T, "Log upload failed with code {}: {}", response->status_text(), response->body);
  return failf("Log upload failed with code {}", response->status_text());
}

}  // namespace corvanta::jobs
