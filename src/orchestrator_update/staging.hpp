// Staging an install: a complete orchestrator install for one verified manifest, built in a
// folder of its own beside the install in use without touching it. Files whose content the
// current install already holds are hashed in parallel and reused by hard link; the objects for
// everything else are fetched at most eight at a time and unpacked; the result is checked
// against the manifest and handed on as a `StagedInstall`, ready to be swapped in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "orchestrator_update/download.hpp"
#include "orchestrator_update/file_ops.hpp"
#include "orchestrator_update/manifest.hpp"
#include "orchestrator_update/target_os.hpp"
#include "orchestrator_update/update_client.hpp"

namespace corvanta::orchestrator_update {

class Cancellation;

inline constexpr std::string_view staging_log_target = "desktop::orchestrator_update::staging";

// The suffix of a background staging's folders (a start-up staging has none).
inline constexpr std::string_view background_suffix = ".background";

// The input of one staging run.
struct InstallContext {
  std::string objects_url;                      // objects base address: <objects_url>/<key>.zst
  std::filesystem::path base_dir;               // the orchestrator base folder
  std::optional<std::filesystem::path> current_install;  // its files may be reused
  std::shared_ptr<const UpdateClient> client;   // every object download, and the clock
  ProgressFn download_progress;
  ProgressFn check_progress;                    // hashing the current install
  TargetOs os = TargetOs::Windows;              // how manifest paths split
  // The runtime's blocking pool: the scan and the placement of reused files. Objects are
  // unpacked on the client's own threads.
  asio::thread_pool* blocking = nullptr;
  FileOps file_ops = FileOps::real();           // how reused and duplicate files are linked
  std::shared_ptr<Cancellation> cancel;         // raised: the run's downloads end (none: never)
};

// What a staging run leaves behind: a complete, checked orchestrator install in a folder of its
// own beside the install in use, ready to be swapped in.
struct StagedInstall {
  std::filesystem::path base_dir;     // the orchestrator base folder
  std::filesystem::path staging_dir;  // the staged install folder, complete and checked
  std::filesystem::path objects_dir;  // the downloaded objects (removed after a successful swap)
  std::string manifest_json;          // the manifest as compact JSON, stored beside the install at the swap
  Clock::steady::time_point started;  // when the run began
  std::uint64_t reused_files = 0;     // files placed from the install in use
  std::uint64_t fetched_objects = 0;
  std::uint64_t fetched_bytes = 0;    // the fetched objects' uncompressed sizes
  bool copied = false;                // reused files were copied rather than hard-linked
};

// Builds the install of `manifest` below the context's base folder: versions/<name><suffix>.partial,
// with its objects in update-staging<suffix>. Every failure is a PerFileFailed error
// ("per-file update failed: download: ..."). When the coroutine is dropped, the object tasks
// still running are cancelled.
asio::awaitable<Result<StagedInstall, UpdateError>> stage_into(Manifest manifest, InstallContext context,
                                                               std::string suffix);

// "<version>-<build>" with every character other than A-Z, a-z, 0-9, "-", "." and "_" turned
// into one "_".
std::string install_dir_name(std::string_view version, std::string_view build);

// From SHA-256 text to a file of the current install that holds that content.
using ReuseMap = std::unordered_map<std::string, std::filesystem::path>;

// Hashes the files of the current install that may hold content of the new manifest (those
// the stored manifest, or without one the new manifest itself, lists with a wanted hash and
// the right length), largest first, on `threads` worker threads. Blocking.
ReuseMap reusable_files(const Manifest& manifest, const std::filesystem::path& current_install,
                        const std::optional<Manifest>& stored, const ProgressFn& check_progress, TargetOs os,
                        const Clock& clock, unsigned threads);

// The hashing threads for a machine with `hardware_threads` (0: unknown): twice as many, at
// least 4, at most 16.
unsigned hashing_threads(unsigned hardware_threads);

struct PlannedFetch {
  ManifestObject object;
  std::vector<ManifestFile> files;  // the object's files that are not reused, in manifest order
  std::uint64_t file_count = 0;     // every manifest file that names the object
};

struct Plan {
  std::vector<std::pair<std::filesystem::path, std::string>> reuse;  // (source, manifest path)
  std::vector<PlannedFetch> fetch;                                   // in the manifest's object order
};

// Reuse goes by content: a file whose content moved to another path is linked from its old place.
Plan plan(const Manifest& manifest, const ReuseMap& reusable);

}  // namespace corvanta::orchestrator_update
