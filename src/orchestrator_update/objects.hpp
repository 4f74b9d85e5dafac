// Turning downloaded update objects into install files: streamed zstd decompression bounded by
// what the manifest allows, tar chunks whose entry paths are confined to the install folder,
// every file hashed (SHA-256) in the pass that writes it, and files of equal content placed by
// hard link or, where linking is refused, by copy. Also the hash of a whole file and the check
// of a full archive against the manifest's record.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "orchestrator_update/file_ops.hpp"
#include "orchestrator_update/manifest.hpp"
#include "orchestrator_update/target_os.hpp"

namespace corvanta::orchestrator_update {

inline constexpr std::string_view objects_log_target = "desktop::orchestrator_update::objects";

// Where a manifest path lies below an install folder on this file system. The path must have
// passed validation (a path that does not normalise is joined as it stands).
std::filesystem::path install_path(const std::filesystem::path& root, TargetOs os, std::string_view path);

// The SHA-256 of bytes as 64 lower-case hexadecimal digits, fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const char> bytes);
  std::string hex();  // ends the digest

 private:
  void* ctx_;  // EVP_MD_CTX
};

// A source of bytes; `read` answers 0 at the end.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

// Yields at most `bound` bytes of the inner reader and fails (invalid data) when it holds more:
// "<label> is larger than the manifest says".
class Bounded final : public Reader {
 public:
  Bounded(Reader& inner, std::uint64_t bound, std::string label)
      : inner_(inner), remaining_(bound), label_(std::move(label)) {}
  Result<std::size_t> read(std::span<char> buffer) override;
  std::uint64_t remaining() const { return remaining_; }

 private:
  Reader& inner_;
  std::uint64_t remaining_;
  std::string label_;
};

// The bound of an object's decompressed stream: a file object's size; for a chunk its size plus
// 4096 for every manifest file that names it and 4096 more (each step saturating).
std::uint64_t object_bound(const ManifestObject& object, std::uint64_t file_count);

// Places files of equal content: a hard link, or once linking has failed in this staging run,
// a copy (content and permission bits). Shared by every object of one run.
class Placer {
 public:
  static std::shared_ptr<Placer> create(const FileOps& ops = FileOps::real());
  explicit Placer(FileOps ops) : ops_(std::move(ops)) {}

  Status place(const std::filesystem::path& source, const std::filesystem::path& destination);
  bool links_failed() const { return links_failed_.load(std::memory_order_relaxed); }

 private:
  FileOps ops_;
  std::atomic<bool> links_failed_{false};
};

// Writes the files of one downloaded object into the staging install folder, checking each
// against the manifest. `files` are the object's files still to write, in manifest order;
// `file_count` is how many manifest files name the object. Blocking.
Status unpack_object(TargetOs os, const ManifestObject& object, const std::filesystem::path& downloaded,
                     const std::vector<ManifestFile>& files, std::uint64_t file_count,
                     const std::filesystem::path& staging_dir, Placer& placer);

// The SHA-256 of a whole file, read in pieces the size of `buffer`. Blocking.
Result<std::string> sha256_file_with(const std::filesystem::path& path, std::span<char> buffer);

// Checks a full archive's length and SHA-256 against the manifest's record. Blocking.
// Errors: "orchestrator archive is <n> bytes, expected <size>",
// "orchestrator archive does not match its signed hash", or the I/O error.
Status verify_archive(const std::filesystem::path& archive, const ManifestArchive& record);

}  // namespace corvanta::orchestrator_update
