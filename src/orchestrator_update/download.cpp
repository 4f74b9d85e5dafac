/*
 * Downloads one object, unpacks it into the staging folder and repeats the pair after a failure
 * until the retry policy is used up. Bytes collect in a ".partial" file that a later attempt can
 * resume, and the finished file takes its final name by a rename. Transfer callbacks write the
 * file and report counts, which are scaled to the object's weight and added to a `Progress` shared
 * between objects. Cancellation is looked at between the stages and also polled by the transfer.
 */
#include "orchestrator_update/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view T = download_log_target;

std::optional<std::uint64_t> content_length(const http::Response& head) {
  auto text = head.header("Content-Length");
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be a number that fits 64 bits: "12x" gives no length, just like a missing
  // header.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// What the transfer's callbacks share with the coroutine that waits for it; they run on the
// client's threads.
struct Transfer {
  // Closes the file on the paths that leave early; the successful path has already set `fd` to -1.
  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::optional<std::string> error;  // our own reason to stop the transfer, which wins
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};

// The parameters are references into the frame of `fetch_object`, which awaits this attempt and so
// keeps them alive.
asio::awaitable<Status> fetch_attempt(const ObjectFetch& fetch, const std::string& url, const fs::path& download_path,
                                      const ManifestObject& object, const std::vector<ManifestFile>& files,
                                      std::uint64_t file_count, const ProgressFn& progress) {
  auto downloaded = co_await download_object(fetch.client, url, download_path, progress, fetch.cancel);
  if (!downloaded) co_return downloaded;
  if (fetch.cancel && fetch.cancel->cancelled()) co_return fail(std::string(cancelled_text));

  auto work = [os = fetch.os, object, download_path, files, file_count, staging = fetch.staging_dir,
               placer = fetch.placer] {
    return unpack_object(os, object, download_path, files, file_count, staging, *placer);
  };
  Status unpacked;
  // An exception from unpacking becomes a plain failure, so that it goes through the same retry
  // loop as a failed download.
  try {
    unpacked = co_await run_blocking(*fetch.blocking, std::move(work));
  } catch (const std::exception& e) {
    co_return failf("unpack task failed: {}", e.what());
  } catch (...) {
    co_return fail("unpack task failed");
  }
  if (!unpacked) {
    std::error_code ignored;
    fs::remove(download_path, ignored);  // so that the next attempt downloads it again
    co_return unpacked;
  }
  co_return Status{};
}

}  // namespace

void Progress::add(std::uint64_t n) {
  // `fetch_add` answers the old value, so `n` is added again to get the sum including this call.
  const auto done = done_.fetch_add(n) + n;
  std::lock_guard g(mutex_);
  const auto now = clock_.now();
  // At most one report a second; bytes from a skipped call stay in `done_` and show in the next
  // report. The mutex keeps callbacks from several transfers from overlapping.
  if (now - last_report_ < 1s) return;
  last_report_ = now;
  if (callback_) callback_(std::min(done, total_), total_);
}

fs::path partial_path(const fs::path& download_path) {
  auto text = download_path.native();
  text += ".partial";
  return text;
}

asio::awaitable<Status> download_object(std::shared_ptr<const UpdateClient> client, std::string url, fs::path path,
                                        ProgressFn progress, std::shared_ptr<const Cancellation> cancel) {
  std::error_code ec;
  // A file under the final name counts as complete, because it gets that name only after
  // everything was written and synced.
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec) co_return Status{};
  const auto partial = partial_path(path);
  std::uint64_t offset = 0;
  if (auto size = fs::file_size(partial, ec); !ec) offset = size;

  auto request = client->request(url);
  // With 1000 bytes in the partial file this asks for "bytes=1000-", which starts at the first
  // byte still missing, as offsets count from zero.
  if (offset > 0) request.headers.emplace_back("Range", fmt::format("bytes={}-", offset));
  auto transfer = std::make_shared<Transfer>();
  request.on_head = [transfer, partial, url, offset, progress](const http::Response& head) {
    std::uint64_t start = 0;
    // A 200 carries the whole object even if a range was asked for, so the old bytes are cut off;
    // appending would duplicate the beginning. A 206 is accepted only when a range was requested,
    // and continues the file.
    if (head.status == 200) {
      transfer->fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } else if (head.status == 206 && offset > 0) {
      transfer->fd = ::open(partial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      start = offset;
    } else if (head.status == 416) {
      std::error_code ignored;
      fs::remove(partial, ignored);  // the next attempt starts from zero
      transfer->error = fmt::format("stale partial download of {}", url);
      return false;
    } else {
      transfer->error = fmt::format("GET {}: {}", url, head.status_text());
      return false;
    }
    if (transfer->fd < 0) {
      transfer->error = fs_util::last_error().message();
      return false;
    }
    transfer->downloaded = start;
    // The length of a 206 covers the rest only: resuming at 1000 with 4000 to come gives 5000. A
    // fresh download of unknown length has total 0, which the scaling in `fetch_object` skips.
    transfer->total = start + content_length(head).value_or(0);
    if (start > 0 && progress) progress(start, transfer->total);
    return true;
  };
  request.on_chunk = [transfer, progress](std::string_view chunk) {
    if (auto written = fs_util::write_all(transfer->fd, chunk); !written) {
      transfer->error = written.error().message();
      return false;
    }
    transfer->downloaded += chunk.size();
    if (progress) progress(transfer->downloaded, transfer->total);
    return true;
  };
  if (cancel) request.cancelled = [cancel] { return cancel->cancelled(); };

  auto answer = co_await client->send(std::move(request));
  // The callbacks are done with the transfer once the send has returned.
  if (transfer->error) co_return fail(*transfer->error);
  if (!answer) co_return fail(answer.error().message());
  // No file and no error of our own means that the head callback did not open one, so there is
  // nothing to rename.
  if (transfer->fd < 0) co_return failf("GET {}: {}", url, answer->status_text());
  // Synced before the rename; otherwise a crash could leave the final name on incomplete data,
  // which the next run would take as finished.
  if (::fsync(transfer->fd) != 0) co_return fail(fs_util::last_error().message());
  // `fd` is given up before the close, so the destructor does not close the same descriptor a
  // second time.
  if (::close(std::exchange(transfer->fd, -1)) != 0) co_return fail(fs_util::last_error().message());
  fs::rename(partial, path, ec);
  if (ec) co_return fs_util::io_failure(ec);
  co_return Status{};
}

asio::awaitable<Status> fetch_object(ObjectFetch fetch, std::string url, fs::path download_path, ManifestObject object,
                                     std::vector<ManifestFile> files, std::uint64_t file_count) {
  // The part of the object's weight already added to the shared progress.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  ProgressFn scaled = [counter, weight = object.size, progress = fetch.progress](std::uint64_t done,
                                                                                  std::uint64_t total) {
    if (total == 0) return;
    // Converts transferred bytes to the object's share: with a weight of 600, 250 of 1000 bytes
    // count as 150, and at 500 bytes the value is 300, so another 150 are added. The product is
    // taken in 128 bits because it can exceed 64.
    auto value = static_cast<std::uint64_t>(static_cast<unsigned __int128>(done) * weight / total);
    auto before = counter->exchange(value);
    if (value > before && progress) progress->add(value - before);
  };
  Clock& clock = fetch.client->clock();
  for (unsigned retry = 1;; ++retry) {
    if (fetch.cancel && fetch.cancel->cancelled()) co_return fail(std::string(cancelled_text));
    auto attempt = co_await fetch_attempt(fetch, url, download_path, object, files, file_count, scaled);
    if (attempt) break;
    if (fetch.cancel && fetch.cancel->cancelled()) co_return attempt;
    // `retry` is the number of the attempt just made. If the policy allowed 3 retries, the fourth
    // failure would be the one returned.
    if (retry > object_retry_policy.retries) co_return attempt;
    const auto wait = object_retry_policy.wait_before(retry);
    log::warn(T, "Retrying orchestrator object in {}s: {}",
              std::chrono::duration_cast<std::chrono::seconds>(wait).count(), attempt.error().message());
    // A cancel ends this wait early, and the test at the top of the loop then returns.
    if (fetch.cancel) co_await fetch.cancel->sleep_for(clock, wait);
    else co_await clock.sleep_for(wait);
  }
  // Adds what the callbacks did not report, such as the full weight when the file was already
  // there or its length was unknown. With 150 of 600 counted, 450 are added.
  auto before = counter->exchange(std::max(counter->load(), object.size));
  if (object.size > before && fetch.progress) fetch.progress->add(object.size - before);
  co_return Status{};
}

}  // namespace corvanta::orchestrator_update
