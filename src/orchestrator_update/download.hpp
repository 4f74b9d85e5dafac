// Downloading update objects: a resumable download into a ".partial" file that continues with a
// range request after an interruption, an object fetch that downloads and unpacks under the
// retry policy, and the progress counter that all object downloads of one install add to.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "orchestrator_update/cancellation.hpp"
#include "orchestrator_update/manifest.hpp"
#include "orchestrator_update/objects.hpp"
#include "orchestrator_update/target_os.hpp"
#include "orchestrator_update/update_client.hpp"

namespace corvanta::orchestrator_update {

inline constexpr std::string_view download_log_target = "desktop::orchestrator_update::download";

// (done, total) in bytes.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// A byte counter shared by the tasks of one install; it reports (done, total) to its callback
// at most once a second, whatever the number of threads adding to it.
class Progress {
 public:
  Progress(ProgressFn callback, std::uint64_t total, const Clock& clock, Clock::steady::time_point last_report)
      : callback_(std::move(callback)), total_(total), clock_(clock), last_report_(last_report) {}

  void add(std::uint64_t n);
  std::uint64_t done() const { return done_.load(); }
  std::uint64_t total() const { return total_; }

 private:
  ProgressFn callback_;
  std::atomic<std::uint64_t> done_{0};
  const std::uint64_t total_;
  const Clock& clock_;
  std::mutex mutex_;
  Clock::steady::time_point last_report_;
};

// The file a download grows in before it is complete: the download path + ".partial".
std::filesystem::path partial_path(const std::filesystem::path& download_path);

// Downloads `url` to `path` through `path`.partial, resuming a partial file with a range
// request. A path that exists already is success at once, with nothing requested. Checks
// neither length nor hash. The transfer stops when `cancel` is raised.
asio::awaitable<Status> download_object(std::shared_ptr<const UpdateClient> client, std::string url,
                                        std::filesystem::path path, ProgressFn progress,
                                        std::shared_ptr<const Cancellation> cancel = nullptr);

// What the object tasks of one install share besides the object itself.
struct ObjectFetch {
  std::shared_ptr<const UpdateClient> client;
  TargetOs os = TargetOs::Windows;
  asio::thread_pool* blocking = nullptr;  // where objects are unpacked
  std::filesystem::path staging_dir;      // the install folder being filled
  std::shared_ptr<Placer> placer;
  std::shared_ptr<Progress> progress;
  std::shared_ptr<Cancellation> cancel;   // raised: no further attempt, no further wait
};

// Downloads one object and unpacks its files, up to 5 retries after 1, 2, 4, 8 and 16 s on the
// client's clock, each announced at warn ("Retrying orchestrator object in 2s: ..."). An unpack
// failure deletes the downloaded object so that the next attempt fetches it again.
asio::awaitable<Status> fetch_object(ObjectFetch fetch, std::string url, std::filesystem::path download_path,
                                     ManifestObject object, std::vector<ManifestFile> files,
                                     std::uint64_t file_count);

// The text of an attempt that stopped because the run was cancelled.
inline constexpr std::string_view cancelled_text = "cancelled";

}  // namespace corvanta::orchestrator_update
