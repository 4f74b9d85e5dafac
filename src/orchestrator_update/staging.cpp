/*
 * Builds a complete install of a manifest's version in a staging folder, taking what it can from
 * the current install. stage_into empties the folder, has reusable_files hash the current files,
 * lets plan split the manifest into files to place and objects to fetch, places the reused files
 * and then starts one coroutine per object. Those tasks share a Permits, a Cancellation and an
 * ObjectTasks, through which the first failure stops the rest. A StagedInstall is returned only
 * once every manifest file has its expected size, and the folder still bears its .partial name
 * then.
 */
#include "orchestrator_update/staging.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>

#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator_update/cancellation.hpp"
#include "orchestrator_update/install_folders.hpp"
#include "orchestrator_update/objects.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view T = staging_log_target;
// Each hashing worker has a buffer of its own, so the 16 threads that hashing_threads allows at
// most hold 16 MiB together.
constexpr std::size_t hash_buffer_size = 1'048'576;
constexpr unsigned download_slots = 8;

// A duration with its unit, as the scan's log line shows it: 2.5s, 850ms, 12µs.
std::string duration_text(Clock::steady::duration d) {
  auto trimmed = [](double value, std::string_view unit) {
    auto text = fmt::format("{:.3f}", value);
    while (text.back() == '0') text.pop_back();
    // The zeros stop at the point, so 100.000 becomes "100" and not "1". Rounding comes after the
    // unit is chosen: 999,999,600 ns prints as "1000ms".
    if (text.back() == '.') text.pop_back();
    return text + std::string(unit);
  };
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns >= 1'000'000'000) return trimmed(static_cast<double>(ns) / 1e9, "s");
  if (ns >= 1'000'000) return trimmed(static_cast<double>(ns) / 1e6, "ms");
  if (ns >= 1'000) return trimmed(static_cast<double>(ns) / 1e3, "µs");
  return fmt::format("{}ns", ns);
}

std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown failure";
  }
}

UpdateError failed(std::string_view label, std::string_view text) {
  return UpdateError::per_file_failed(fmt::format("{}: {}", label, text));
}

// The download slots: a counting semaphore for coroutines. Closing it turns every waiter away.
class Permits {
 public:
  explicit Permits(unsigned count) : available_(count) {}

  // True with a permit; false when the semaphore was closed.
  asio::awaitable<bool> acquire() {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard g(mutex_);
      // Once closed, no permit is given out, even if some are free.
      if (closed_) co_return false;
      if (available_ > 0) {
        --available_;
        co_return true;
      }
      waiter = std::make_shared<Waiter>();
      waiters_.push_back(waiter);
    }
    // Waits with the mutex released. The waiter is fired either by release, with granted set, or
    // by close, with granted still false.
    co_await waiter->signal.wait();
    co_return waiter->granted;
  }

  void release() {
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard g(mutex_);
      // A freed permit goes straight to the longest waiter without passing through available_, so
      // a newcomer calling acquire can't take it in between.
      if (waiters_.empty() || closed_) {
        ++available_;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
      next->granted = true;
    }
    // Fired after the lock is dropped, so that whatever it resumes can lock mutex_ again.
    next->signal.fire();
  }

  void close() {
    std::deque<std::shared_ptr<Waiter>> waiters;
    {
      std::lock_guard g(mutex_);
      closed_ = true;
      // Taking the whole queue under the lock means a waiter is either granted by release or
      // turned away here, not both.
      waiters.swap(waiters_);
    }
    for (auto& w : waiters) w->signal.fire();
  }

 private:
  struct Waiter {
    Signal signal;
    bool granted = false;  // set under the lock before the signal fires
  };
  std::mutex mutex_;
  unsigned available_;
  bool closed_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// The object tasks of one run as the run waits for them: the first failure ends the wait.
struct ObjectTasks {
  std::mutex mutex;
  // Set to the number of tasks before the first one starts, and lowered only by successes.
  std::size_t remaining = 0;
  std::optional<std::string> failure;
  Signal settled;
  std::shared_ptr<Cancellation> cancel;
  std::shared_ptr<Permits> permits;

  void finished(std::optional<std::string> error) {
    {
      std::lock_guard g(mutex);
      // Later results are dropped, so the first message stays and settled fires once. The errors
      // of tasks turned away by the closed slots end here as well.
      if (failure) return;
      if (!error) {
        if (--remaining > 0) return;
      } else {
        failure = std::move(error);
      }
    }
    // Reached only by the call that set the failure or by the last success, so failure no longer
    // changes and is read without the lock. Cancelling and closing may end other tasks, which call
    // finished and need the mutex.
    if (failure) {
      cancel->cancel();
      permits->close();
    }
    settled.fire();
  }
};

asio::awaitable<Status> object_task(std::shared_ptr<Permits> permits, ObjectFetch fetch, std::string url,
                                    fs::path download_path, PlannedFetch entry) {
  if (!co_await permits->acquire()) co_return fail("the download slots were closed");
  // Built only after a permit was granted, so a task that was turned away gives none back. The
  // destructor returns the permit on success, on an error and on an exception alike.
  struct Release {
    Permits& permits;
    ~Release() { permits.release(); }
  } release{*permits};
  co_return co_await fetch_object(std::move(fetch), std::move(url), std::move(download_path), std::move(entry.object),
                                  std::move(entry.files), entry.file_count);
}

// Cancels the run's object tasks when the run ends, however it ends (dropped included).
struct CancelOnExit {
  std::shared_ptr<Cancellation> cancel;
  ~CancelOnExit() { cancel->cancel(); }
};

// The staged executable must start on Unix whatever the road wrote it with.
Status give_execute_bits(const fs::path& executable) {
  std::error_code ec;
  auto perms = fs::status(executable, ec).permissions();
  if (ec) return fs_util::io_failure(ec);
  // Execute is added for just those classes that may read: 0644 becomes 0755 and 0640 becomes
  // 0750. The other bits are kept, since replace writes the whole mask.
  auto wanted = perms;
  if ((perms & fs::perms::owner_read) != fs::perms::none) wanted |= fs::perms::owner_exec;
  if ((perms & fs::perms::group_read) != fs::perms::none) wanted |= fs::perms::group_exec;
  if ((perms & fs::perms::others_read) != fs::perms::none) wanted |= fs::perms::others_exec;
  if (wanted != perms) fs::permissions(executable, wanted, fs::perm_options::replace, ec);
  if (ec) return fs_util::io_failure(ec);
  return {};
}

}  // namespace

std::string install_dir_name(std::string_view version, std::string_view build) {
  // Version "1.2.0+b" with build "7" gives "1.2.0_b-7".
  std::string raw = fmt::format("{}-{}", version, build);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    auto c = static_cast<unsigned char>(raw[i]);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_';
    if (keep) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // One "_" per character: a UTF-8 sequence counts once.
    std::size_t length = 1;
    if (c >= 0xC0) {
      length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      // A sequence that is cut short counts only the bytes that belong to it, so a plain character
      // after a broken lead byte is still looked at on its own. A stray continuation byte gets its
      // own "_".
      for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= raw.size() || (static_cast<unsigned char>(raw[i + k]) & 0xC0) != 0x80) {
          length = k;
          break;
        }
      }
    }
    out += '_';
    i += length;
  }
  return out;
}

unsigned hashing_threads(unsigned hardware_threads) {
  // Zero means the number of hardware threads is unknown. Otherwise 1 gives 4, 4 gives 8, and 8 or
  // more gives 16.
  if (hardware_threads == 0) return 4;
  return std::clamp(hardware_threads * 2, 4u, 16u);
}

ReuseMap reusable_files(const Manifest& manifest, const fs::path& current_install, const std::optional<Manifest>& stored,
                        const ProgressFn& check_progress, TargetOs os, const Clock& clock, unsigned threads) {
  const auto started = clock.now();
  // Only the keys matter: the hashes the new manifest needs.
  std::unordered_map<std::string, bool> wanted;
  for (const auto& file : manifest.files) wanted.emplace(file.sha256, true);

  struct Candidate {
    fs::path path;
    std::uint64_t size;
    std::string sha256;
  };
  std::vector<Candidate> candidates;
  // The stored manifest tells what the current install holds and where. Without one, the new
  // manifest's own paths serve as the guess, which still finds files that kept both path and
  // content.
  const auto& source = stored ? stored->files : manifest.files;
  for (const auto& file : source) {
    if (!wanted.contains(file.sha256)) continue;
    auto path = install_path(current_install, os, file.path);
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || size != file.size) continue;  // the wrong length is never read
    candidates.push_back({std::move(path), file.size, file.sha256});
  }
  // Largest first, so that a big file isn't started last and left to one thread while the others
  // have run out of work.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.size > b.size; });
  std::uint64_t bytes = 0;
  for (const auto& c : candidates) bytes += c.size;

  log::info(T, "Checking {} files ({} bytes) of the current install on {} threads", candidates.size(), bytes, threads);
  if (check_progress) check_progress(0, bytes);
  Progress progress(check_progress, bytes, clock, clock.now());

  ReuseMap reusable;
  std::mutex reusable_mutex;
  // Hands each index to exactly one worker; a worker ends when it draws one past the list.
  std::atomic<std::size_t> next{0};
  {
    // The block ends by joining the workers, which lets the code after it read reusable without
    // the mutex.
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      workers.emplace_back([&] {
        std::vector<char> buffer(hash_buffer_size, 0);
        for (;;) {
          auto index = next.fetch_add(1);
          if (index >= candidates.size()) return;
          const auto& candidate = candidates[index];
          auto hash = sha256_file_with(candidate.path, buffer);
          if (hash && *hash == candidate.sha256) {
            std::lock_guard g(reusable_mutex);
            // One path per hash will do, since every manifest file of that content is placed from
            // it.
            reusable.emplace(candidate.sha256, candidate.path);
          }
          // Added whether or not the file matched or could be read, so the sum reaches the
          // announced total.
          progress.add(candidate.size);
        }
      });
    }
  }
  if (check_progress) check_progress(bytes, bytes);
  log::info(T, "Checked {} files ({} bytes) of the current install in {}: {} reusable", candidates.size(), bytes,
            duration_text(clock.now() - started), reusable.size());
  return reusable;
}

Plan plan(const Manifest& manifest, const ReuseMap& reusable) {
  std::unordered_map<std::string, std::uint64_t> counts;
  std::unordered_map<std::string, std::vector<ManifestFile>> to_write;
  // Counts every file of an object, reused ones included, because they still take up room in its
  // archive. If a chunk holds three files and one is reused, the entry lists two files to write
  // but has a file_count of 3, from which the size bound of the decompressed stream is worked out.
  for (const auto& file : manifest.files) ++counts[file.object];
  Plan out;
  for (const auto& file : manifest.files) {
    if (auto it = reusable.find(file.sha256); it != reusable.end()) {
      out.reuse.emplace_back(it->second, file.path);
    } else {
      to_write[file.object].push_back(file);
    }
  }
  // Fetches follow the manifest's object order. An object whose files are all reused is left out,
  // and a file naming an object the manifest doesn't list gets no fetch; the size check at the end
  // of stage_into then reports it.
  for (const auto& object : manifest.objects) {
    auto it = to_write.find(object.key);
    if (it == to_write.end() || it->second.empty()) continue;
    out.fetch.push_back({object, std::move(it->second), counts[object.key]});
    to_write.erase(it);
  }
  return out;
}

asio::awaitable<Result<StagedInstall, UpdateError>> stage_into(Manifest manifest_value, InstallContext context,
                                                               std::string suffix) {
  // Shared because the scan below keeps its own reference while it runs through run_blocking.
  auto manifest = std::make_shared<const Manifest>(std::move(manifest_value));
  const Clock& clock = context.client->clock();
  auto& blocking = *context.blocking;
  const auto started = clock.now();
  const auto staging_dir = context.base_dir / versions_folder_name /
                           (install_dir_name(manifest->version, manifest->build) + suffix + ".partial");
  const auto objects_dir = context.base_dir / (std::string(staging_objects_name) + suffix);

  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link left at this path is also
  // removed. If the status can't be read, cleaning is skipped and creating the folder reports the
  // trouble. The objects folder is not emptied.
  if (fs::symlink_status(staging_dir, ec).type() != fs::file_type::not_found && !ec) {
    fs::remove_all(staging_dir, ec);
    if (ec) co_return std::unexpected(failed("clean partial install", ec.message()));
  }
  ec.clear();
  fs::create_directories(staging_dir, ec);
  if (ec) co_return std::unexpected(failed("create install dir", ec.message()));
  fs::create_directories(objects_dir, ec);
  if (ec) co_return std::unexpected(failed("create staging dir", ec.message()));

  ReuseMap reusable;
  if (context.current_install) {
    auto scan = [manifest, current = *context.current_install, check = context.check_progress, os = context.os,
                 &clock] {
      auto stored = read_stored_manifest(current);
      return reusable_files(*manifest, current, stored, check, os, clock, hashing_threads(std::thread::hardware_concurrency()));
    };
    std::optional<std::string> failure;
    try {
      reusable = co_await run_blocking(blocking, std::move(scan));
    } catch (...) {
      failure = exception_text(std::current_exception());
    }
    if (failure) co_return std::unexpected(failed("scan current install", *failure));
  }

  // reusable holds paths in the current install, so that install must stay in place until the
  // files are placed.
  auto planned = plan(*manifest, reusable);
  log::info(T, "Orchestrator update: reusing {} files, fetching {} of {} objects", planned.reuse.size(),
            planned.fetch.size(), manifest->objects.size());

  auto placer = Placer::create(context.file_ops);
  {
    auto place = [&planned, placer, staging_dir, os = context.os]() -> Status {
      for (const auto& [source, path] : planned.reuse) {
        CORVANTA_TRY_VOID(placer->place(source, install_path(staging_dir, os, path)));
      }
      return {};
    };
    std::optional<std::string> failure;
    try {
      auto placed = co_await run_blocking(blocking, std::move(place));
      if (!placed) failure = placed.error().message();
    } catch (...) {
      failure = exception_text(std::current_exception());
    }
    if (failure) co_return std::unexpected(failed("reuse files", *failure));
  }

  std::uint64_t total = 0;
  for (const auto& entry : planned.fetch) total += entry.object.size;
  auto progress = std::make_shared<Progress>(context.download_progress, total, clock, clock.now() - 1s);

  auto cancel = std::make_shared<Cancellation>();
  // Covers every way out from here on, early returns included; after a success the tasks have all
  // finished already.
  CancelOnExit cancel_on_exit{cancel};
  if (context.cancel) context.cancel->forward_to(cancel);
  auto tasks = std::make_shared<ObjectTasks>();
  // Must hold the full count before any task is started: a task that finished early could
  // otherwise bring it to zero while others are still to come.
  tasks->remaining = planned.fetch.size();
  tasks->cancel = cancel;
  tasks->permits = std::make_shared<Permits>(download_slots);
  ObjectFetch fetch{
      .client = context.client,
      .os = context.os,
      .blocking = &context.client->threads(),
      .staging_dir = staging_dir,
      .placer = placer,
      .progress = progress,
      .cancel = cancel,
  };
  auto executor = co_await asio::this_coro::executor;
  for (auto& entry : planned.fetch) {
    auto url = fmt::format("{}/{}.zst", context.objects_url, entry.object.key);
    auto download_path = objects_dir / (entry.object.key + ".zst");
    auto done = [tasks](std::exception_ptr e, Status status) {
      if (e) tasks->finished(fmt::format("object task failed: {}", exception_text(e)));
      else if (!status) tasks->finished(status.error().message());
      else tasks->finished(std::nullopt);
    };
    // The URL and the path are made from the key first because entry is moved away here. After the
    // loop only the number of entries in planned.fetch is still used.
    asio::co_spawn(executor, object_task(tasks->permits, fetch, std::move(url), std::move(download_path), std::move(entry)),
                   std::move(done));
  }
  // With nothing to fetch no task ever fires the signal, and waiting would not end.
  if (!planned.fetch.empty()) co_await tasks->settled.wait();
  {
    std::optional<std::string> failure;
    {
      std::lock_guard g(tasks->mutex);
      failure = tasks->failure;
    }
    if (failure) co_return std::unexpected(failed("download", *failure));
  }
  if (context.download_progress) context.download_progress(total, total);

  // Goes over the whole manifest, reused files included, and compares sizes only. A file of the
  // wrong size gets the same "missing after install" message as an absent one.
  for (const auto& file : manifest->files) {
    auto size = fs::file_size(install_path(staging_dir, context.os, file.path), ec);
    if (ec || size != file.size)
      co_return std::unexpected(UpdateError::per_file_failed(fmt::format("{} missing after install", file.path)));
  }
  if (auto made = give_execute_bits(install_path(staging_dir, context.os, manifest->executable)); !made)
    co_return std::unexpected(failed("executable", made.error().message()));

  // The manifest is not written to the folder here; its JSON goes to the caller within the result.
  auto json = manifest_to_json(*manifest);
  if (!json) co_return std::unexpected(failed("store manifest", json.error().message()));

  co_return StagedInstall{
      .base_dir = context.base_dir,
      .staging_dir = staging_dir,
      .objects_dir = objects_dir,
      .manifest_json = std::move(*json),
      .started = started,
      .reused_files = planned.reuse.size(),
      .fetched_objects = planned.fetch.size(),
      .fetched_bytes = total,
      .copied = placer->links_failed(),
  };
}

}  // namespace corvanta::orchestrator_update
