/*
 * Replaces the current orchestrator install with a target version and reports progress and
 * failures to the page. install_target tries the per-file way first, except on macOS: fetch the
 * manifest, stage the files, swap the staged folder in. If staging or the swap fails for a
 * required target, and on macOS from the start, archive_road downloads the zip, checks it against
 * the manifest's record and unpacks it in place of the old install. One ForgottenRecord is shared
 * by both ways and drops the installed-version record just before the install folder is touched.
 * The StartupContext travels by reference and must outlive these coroutines.
 */
#include "orchestrator_update/install_target.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <mutex>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "base/app_handle.hpp"
#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "base/os_utils.hpp"
#include "base/runtime.hpp"
#include "orchestrator_update/cancellation.hpp"
#include "orchestrator_update/download.hpp"
#include "orchestrator_update/install_folders.hpp"
#include "orchestrator_update/launch_progress.hpp"
#include "orchestrator_update/manifest.hpp"
#include "orchestrator_update/objects.hpp"
#include "orchestrator_update/staging.hpp"
#include "orchestrator_update/update_client.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
namespace lp = launch_progress;
constexpr std::string_view T = install_log_target;

struct Installed {
  SwapStats stats;
};
// No verified manifest could be had. Without one there is no record to check a zip against, so
// this outcome never leads to the archive road.
struct Rejected {
  std::string text;
};
// Staging or the swap failed after the manifest was accepted. The manifest's archive record is
// carried along so that the archive road can check the zip without fetching the manifest again.
struct Fallback {
  ManifestArchive archive;
};
using PerFileOutcome = std::variant<Installed, Rejected, Fallback>;

// The installed-version record, forgotten while its install folder is replaced; put back when
// the same install stays in place after all.
class ForgottenRecord {
 public:
  explicit ForgottenRecord(fs::path path) : path_(std::move(path)) {}
  // A second call, as from the archive road after a failed swap, has no effect. Removing the
  // record before the folder changes means that a crash in between leaves no record, rather than
  // one naming an install that is gone.
  void forget() {
    if (forgotten_) return;
    forgotten_ = true;
    if (auto text = fs_util::read_file(path_)) saved_ = std::move(*text);
    std::error_code ec;
    fs::remove(path_, ec);
  }
  // The install the record described is in place again.
  void put_back() {
    if (!forgotten_ || !saved_) return;
    if (auto written = fs_util::write_atomic(path_, *saved_); !written)
      log::warn(T, "Could not write back {}: {}", path_.string(), written.error().message());
    forgotten_ = false;
  }

 private:
  fs::path path_;
  bool forgotten_ = false;
  std::optional<std::string> saved_;
};

// Logs `text` at error, reports it to the page and answers it.
std::unexpected<Error> ended(const StartupContext& context, const std::string& version, std::string text) {
  log::error(T, "{}", text);
  emit_launch_progress_payload(*context.app, lp::failed(version, context.build.arch, text));
  return std::unexpected(Error(std::move(text)));
}

bool cancelled(const StartupContext& context) { return context.cancel && context.cancel->cancelled(); }

asio::awaitable<PerFileOutcome> try_per_file_update(const StartupContext& context, const InstallTarget& target,
                                                    ForgottenRecord& record) {
  std::optional<fs::path> current;
  if (std::error_code ec; fs::is_directory(context.install_dir(), ec)) current = context.install_dir();

  auto manifest = co_await fetch_manifest(*context.client, context.manifest_url(target.version), context.trusted_keys,
                                          target.version, context.build.arch, context.os);
  if (!manifest)
    co_return Rejected{fmt::format("Orchestrator download failed verification: {}", manifest.error().message())};

  AppHandle* app = context.app;
  std::string version = target.version;
  std::string arch = context.build.arch;
  InstallContext install;
  install.objects_url = context.objects_url();
  install.base_dir = context.base_dir;
  install.current_install = current;
  install.client = context.client;
  install.download_progress = [app, version, arch](std::uint64_t done, std::uint64_t total) {
    emit_launch_progress_payload(*app, lp::per_file_download(version, arch, done, total));
  };
  install.check_progress = [app, version, arch](std::uint64_t done, std::uint64_t total) {
    emit_launch_progress_payload(*app, lp::hashing(version, arch, done, total));
  };
  install.os = context.os;
  install.blocking = context.blocking;
  install.cancel = context.cancel;
  // Copied out now because the manifest is moved into stage_into, and both failure paths below
  // still need its archive record.
  ManifestArchive archive = manifest->archive;

  std::string no_suffix;
  auto staged = co_await stage_into(std::move(*manifest), std::move(install), std::move(no_suffix));
  if (!staged) {
    log::warn(T, "{}; downloading the full orchestrator archive", staged.error().message());
    co_return Fallback{archive};
  }
  // Until here the installed folder has not been replaced, so a staging failure leaves the record
  // in place. From the swap on, the folder may have been moved even if the swap reports an error.
  record.forget();
  auto swapped = co_await swap(std::move(*staged), *context.blocking, context.client->clock(), context.file_ops);
  if (!swapped) {
    log::warn(T, "{}; downloading the full orchestrator archive", swapped.error().message());
    co_return Fallback{archive};
  }
  log::info(T, "Installed orchestrator {} {} by per-file update in {}: reused {} files, fetched {} objects ({} bytes uncompressed), {} unchanged files",
            target.version, context.build.arch, debug_duration(swapped->elapsed), swapped->reused_files,
            swapped->fetched_objects, swapped->fetched_bytes, swapped->copied ? "copied" : "hardlinked");
  co_return Installed{*swapped};
}

// Makes one first attempt and then up to `retries` more. With retries at 3, the first three
// failures each wait and go round, and the fourth attempt returns its error because 4 > 3. A
// cancelled attempt is answered without a wait; a cancellation raised during the wait is caught at
// the top of the loop before another request is sent.
asio::awaitable<Status> download_archive(const StartupContext& context, const std::string& url, const ProgressFn& progress) {
  Clock& clock = context.client->clock();
  for (unsigned retry = 1;; ++retry) {
    if (cancelled(context)) co_return fail(std::string(cancelled_text));
    auto attempt = co_await download_object(context.client, url, context.archive_path(), progress, context.cancel);
    if (attempt || cancelled(context) || retry > object_retry_policy.retries) co_return attempt;
    const auto wait = object_retry_policy.wait_before(retry);
    log::warn(T, "Retrying orchestrator download in {}: {}", debug_duration(wait), attempt.error().message());
    if (context.cancel)
      co_await context.cancel->sleep_for(clock, wait);
    else
      co_await clock.sleep_for(wait);
  }
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Downloads and checks the zip in at most two rounds, then unpacks it and sets the executable's
// mode. Each round has download_archive's own retries, so with retries at 3 there are up to 2 x 4
// = 8 attempts. A download error ends the road at once; only a zip that arrives but does not match
// `record` earns the second round.
asio::awaitable<Result<bool>> archive_road(const StartupContext& context, const InstallTarget& target,
                                           const ManifestArchive& record, ForgottenRecord& installed_record) {
  const auto url = context.archive_url(target.version);
  const auto archive = context.archive_path();
  log::info(T, "Archive URL {}", url);
  log::info(T, "Downloading archive from {} into {}", url, archive.string());
  emit_launch_progress_payload(*context.app, lp::begins(target.version, context.build.arch));

  Clock& clock = context.client->clock();
  auto throttle = std::make_shared<std::pair<std::mutex, Clock::steady::time_point>>();
  // Set one second back so that the first report passes at once. Reports at 0 s, 0.4 s and 1.0 s
  // then send the first and the third.
  throttle->second = clock.now() - std::chrono::seconds(1);
  AppHandle* app = context.app;
  std::string version = target.version;
  std::string arch = context.build.arch;
  ProgressFn progress = [throttle, &clock, app, version, arch](std::uint64_t done, std::uint64_t total) {
    if (total == 0) return;
    {
      std::lock_guard g(throttle->first);
      auto now = clock.now();
      if (now - throttle->second < std::chrono::seconds(1)) return;
      throttle->second = now;
    }
    emit_launch_progress_payload(*app, lp::archive_download(version, arch, done, total));
  };

  for (int attempt = 1;; ++attempt) {
    if (std::error_code ec; fs::exists(archive, ec)) {
      auto check = [&archive, &record] { return verify_archive(archive, record); };
      if (auto matches = co_await run_blocking(*context.blocking, check); !matches) remove_quietly(archive);
    }
    auto downloaded = co_await download_archive(context, url, progress);
    if (!downloaded)
      co_return ended(context, target.version,
                      fmt::format("Error while downloading orchestrator: {}", downloaded.error().message()));
    auto check = [&archive, &record] { return verify_archive(archive, record); };
    auto verified = co_await run_blocking(*context.blocking, check);
    if (verified) break;
    remove_quietly(archive);
    if (attempt == 1) {
      log::warn(T, "Orchestrator archive failed verification ({}); starting again", verified.error().message());
      continue;
    }
    co_return ended(context, target.version,
                    fmt::format("Orchestrator download failed verification: {}", verified.error().message()));
  }

  // Left until the zip has been verified, because extract_orchestrator deletes the install folder;
  // an earlier failure on this road leaves folder and record as it found them.
  installed_record.forget();
  auto unpack = [&] { return extract_orchestrator(archive, context.base_dir, *app, arch, version); };
  // extract_orchestrator has already logged and shown the failure, so its error is returned as it
  // is; going through `ended` would report it twice.
  if (auto extracted = co_await run_blocking(*context.blocking, unpack); !extracted)
    co_return std::unexpected(extracted.error());

  std::error_code ec;
  // An archive can unpack without error and still lack the executable, for example when it has no
  // entries. A missing file may be answered with `ec` unset, so the message below then supplies
  // its own error code instead of reading as success.
  auto status = fs::status(context.executable(), ec);
  if (ec || !fs::exists(status))
    co_return ended(context, target.version,
                    fmt::format("Failed to get orchestrator executable metadata: {}",
                                ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message()));
  fs::permissions(context.executable(), fs::perms(0555), fs::perm_options::replace, ec);
  if (ec)
    co_return ended(context, target.version, fmt::format("Failed to set permissions on orchestrator executable: {}", ec.message()));
  co_return true;
}

// An entry name that stays below the base folder: relative, no "..", not empty.
bool safe_entry_name(std::string_view name) {
  // Parts are compared whole: "orchestrator/a..b" passes, while "orchestrator/../x" is refused
  // even though it would resolve inside the base folder.
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

OrchestratorBuildInfo OrchestratorBuildInfo::create(TargetOs os) {
  return {std::string(target_os_name(os)), std::string(os::architecture())};
}

std::string DownloadServer::url(std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (port) return fmt::format("{}://{}:{}/{}", scheme, host, *port, path);
  return fmt::format("{}://{}/{}", scheme, host, path);
}

// Picks the largest unit whose whole part is at least 1; below 1,000 ns, zero included, the count
// is printed as it is. The remainder is zero-padded to the unit's full width before trailing zeros
// are cut: 1,050,000 ns is 1 ms and 50,000, written "050000", cut to "05", giving "1.05ms".
// Without the padding it would read "1.5ms".
std::string debug_duration(Clock::steady::duration d) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(d).count();
  auto trimmed = [](long long whole, long long fraction, int digits, const char* unit) {
    std::string frac = fmt::format("{:0{}d}", fraction, digits);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return frac.empty() ? fmt::format("{}{}", whole, unit) : fmt::format("{}.{}{}", whole, frac, unit);
  };
  if (ns >= 1'000'000'000) return trimmed(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return trimmed(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return trimmed(ns / 1'000, ns % 1'000, 3, "µs");
  return fmt::format("{}ns", ns);
}

fs::path StartupContext::install_dir() const { return base_dir / install_folder_name; }

fs::path StartupContext::executable() const {
  return install_dir() / (os == TargetOs::Windows ? "corvanta_orchestrator.exe" : "corvanta_orchestrator");
}

std::string StartupContext::manifest_url(std::string_view version) const {
  return server.url(fmt::format("{}/orchestrator/{}/{}/manifest.json.zst", build.os, version, build.arch));
}

std::string StartupContext::objects_url() const { return server.url(fmt::format("{}/orchestrator/objects", build.os)); }

std::string StartupContext::archive_url(std::string_view version) const {
  return server.url(fmt::format("{}/orchestrator/{}/{}/{}", build.os, version, build.arch, archive_file_name));
}

// `target.required` decides what a failure means. A required target ends in an error; on the
// per-file way an optional one answers false. On macOS an optional target answers false only when
// the manifest is refused; once it is accepted, the archive road's result is returned as it is.
asio::awaitable<Result<bool>> install_target(const StartupContext& context, InstallTarget target) {
  emit_launch_progress_payload(*context.app, lp::begins(target.version, context.build.arch));
  ForgottenRecord record(context.installed_record());

  if (context.os != TargetOs::MacOs) {
    auto outcome = co_await try_per_file_update(context, target, record);
    if (std::holds_alternative<Installed>(outcome)) {
      if (std::error_code ec; fs::exists(context.archive_path(), ec)) {
        if (!fs::remove(context.archive_path(), ec) && ec)
          log::warn(T, "Could not remove the old orchestrator zipfile: {}", ec.message());
      }
      co_return true;
    }
    if (auto* rejected = std::get_if<Rejected>(&outcome)) {
      if (target.required) co_return ended(context, target.version, rejected->text);
      log::warn(T, "{}; launching the installed orchestrator and trying again next time", rejected->text);
      co_return false;
    }
    auto& fallback = std::get<Fallback>(outcome);
    if (target.required) co_return co_await archive_road(context, target, fallback.archive, record);
    // A swap that failed at its last rename left the installed orchestrator in
    // `orchestrator.previous`: put it back before it is launched.
    recover_interrupted_swap(context.base_dir, context.file_ops);
    // Put back only when an install folder exists after the repair; otherwise the record would
    // describe an install that is not there.
    if (std::error_code ec; fs::is_directory(context.install_dir(), ec)) record.put_back();
    log::warn(T, "Could not install orchestrator {} file by file; launching the installed one and trying again next time",
              target.version);
    co_return false;
  }

  auto manifest = co_await fetch_manifest(*context.client, context.manifest_url(target.version), context.trusted_keys,
                                          target.version, context.build.arch, context.os);
  if (!manifest) {
    auto text = fmt::format("Orchestrator download failed verification: {}", manifest.error().message());
    if (target.required) co_return ended(context, target.version, text);
    log::warn(T, "{}; launching the installed orchestrator and trying again next time", text);
    co_return false;
  }
  co_return co_await archive_road(context, target, manifest->archive, record);
}

// libarchive's text of its last error (it may have none).
static std::string archive_text(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

// The loop tests `next` before reading on, so the header the caller already read takes the same
// path as later ones. An archive without entries arrives with ARCHIVE_EOF and succeeds with
// nothing written. A header read with a mere warning ends the loop and is answered as a failure.
// Entries written before a failure stay on disk.
Status write_entries_below(struct archive* reader, struct archive_entry* entry, int next, const fs::path& dest) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), &archive_write_free);
  // The symlink and dot-dot flags work in addition to safe_entry_name. libarchive's flag against
  // absolute paths is not set, because names are rewritten below as `dest / name`, which is
  // absolute when `dest` is.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  archive_write_disk_set_standard_lookup(writer.get());
  for (; next == ARCHIVE_OK; next = archive_read_next_header(reader, &entry)) {
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (!safe_entry_name(name)) return failf("entry {:?} would lie outside {}", name, dest.string());
    archive_entry_set_pathname(entry, (dest / name).c_str());
    // A hard link names its target by its path in the archive, so the target needs the same check
    // and prefix as the entry; unprefixed, a relative target would be looked up from the working
    // folder.
    if (const char* link = archive_entry_hardlink(entry)) {
      if (!safe_entry_name(link)) return failf("link {:?} would lie outside {}", link, dest.string());
      archive_entry_set_hardlink(entry, (dest / link).c_str());
    }
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return fail(archive_text(writer.get()));
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int r;
      // Each block comes with its own offset, so gaps in a sparse file are kept. ARCHIVE_EOF means
      // the entry's data is complete; another result, such as a damaged stream gives, is a
      // failure.
      while ((r = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
          return fail(archive_text(writer.get()));
      }
      if (r != ARCHIVE_EOF) return fail(archive_text(reader));
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return fail(archive_text(writer.get()));
  }
  if (next != ARCHIVE_EOF) return fail(archive_text(reader));
  // libarchive leaves some work, such as folder times and modes, until the close. Closing here
  // lets its failure be answered; left to the unique_ptr, the result would be lost.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return fail(archive_text(writer.get()));
  return {};
}

// The order matters: the file checks, the open and the first header all come before the old
// install is deleted, so a zip that cannot be opened leaves that folder alone. After the deletion
// there is no way back here, and a failed extraction can leave a partial install.
Status extract_orchestrator(const fs::path& archive_path, const fs::path& base_dir, AppHandle& app,
                            const std::string& arch, const std::string& version) {
  auto failed = [&](std::string text) -> Status {
    log::error(T, "{}", text);
    emit_launch_progress_payload(app, lp::failed(version, arch, text));
    return fail(std::move(text));
  };
  std::error_code ec;
  auto status = fs::status(archive_path, ec);
  if (ec || !fs::exists(status))
    return failed(fmt::format("Failed to get orchestrator zipfile metadata: {}",
                              ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message()));
  fs::permissions(archive_path, fs::perms(0644), fs::perm_options::replace, ec);
  if (ec) return failed(fmt::format("Failed to set orchestrator zipfile permissions to allow extraction: {}", ec.message()));
  {
    std::ifstream probe(archive_path, std::ios::binary);
    if (!probe) return failed(fmt::format("Failed to load orchestrator zipfile: {}", std::error_code(errno, std::generic_category()).message()));
  }

  std::unique_ptr<struct archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
  archive_read_support_format_zip(reader.get());
  struct archive_entry* entry = nullptr;
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
    return failed(fmt::format("Failed to unzip orchestrator: {}", archive_error_string(reader.get())));
  // ARCHIVE_EOF is let through: it stands for an archive with no entries, and archive_road then
  // reports the missing executable.
  int next = archive_read_next_header(reader.get(), &entry);
  if (next != ARCHIVE_OK && next != ARCHIVE_EOF)
    return failed(fmt::format("Failed to unzip orchestrator: {}", archive_error_string(reader.get())));

  auto install_dir = base_dir / install_folder_name;
  log::info(T, "Cleaning up existing orchestrator directory: {}", install_dir.string());
  if (fs::exists(install_dir, ec)) fs::remove_all(install_dir, ec);

  log::info(T, "Extracting orchestrator to: {}", install_dir.string());
  if (auto written = write_entries_below(reader.get(), entry, next, base_dir); !written)
    return failed(fmt::format("Failed to extract orchestrator archive: {}", written.error().message()));

  log::info(T, "Extracted orchestrator: {}", archive_path.string());
  fs::remove(archive_path, ec);
  log::info(T, "Removed orchestrator zipfile");
  return {};
}

}  // namespace corvanta::orchestrator_update
