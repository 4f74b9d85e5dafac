// The update manifest: the signed, zstd-compressed JSON document that describes one orchestrator
// version and build file by file, the content-addressed objects that carry the files' bytes, and
// the version's full archive. Its strict reader, its compact writer, its rules, its download with
// the detached signature, and the copy stored beside an installed orchestrator.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "orchestrator_update/target_os.hpp"

namespace corvanta::orchestrator_update {

class UpdateClient;

inline constexpr std::string_view manifest_log_target = "desktop::orchestrator_update::manifest";

// Where an object's content comes from: the zstd compression of one file's content (`file`), or
// of a tar archive holding several files under their manifest paths (`chunk`).
enum class ObjectKind { File, Chunk };

std::string_view object_kind_name(ObjectKind kind);  // "file", "chunk"

struct ManifestFile {
  std::string path;  // relative to the install folder, components separated by "/"
  std::uint64_t size = 0;
  std::string sha256;  // 64 hexadecimal digits
  std::string object;  // the key of the object that carries the content

  bool operator==(const ManifestFile&) const = default;
};

struct ManifestObject {
  std::string key;  // 64 hexadecimal digits; the object's name on the server
  ObjectKind kind = ObjectKind::File;
  // `file`: the content's length; `chunk`: the figure the bound on the tar stream is made from.
  // Both weigh the object in the download progress.
  std::uint64_t size = 0;

  bool operator==(const ManifestObject&) const = default;
};

struct ManifestArchive {
  std::string name;    // file name of the full archive
  std::string sha256;  // of the archive file, 64 hexadecimal digits
  std::uint64_t size = 0;

  bool operator==(const ManifestArchive&) const = default;
};

struct Manifest {
  std::uint32_t schema_version = 1;
  std::string version;
  std::string build;
  std::string executable;  // one of the files' paths
  std::vector<ManifestFile> files;
  std::vector<ManifestObject> objects;
  ManifestArchive archive;

  bool operator==(const Manifest&) const = default;

  // The manifest's rules, checked in order up to the first broken one, whose text the error
  // carries. The road decides how paths split (on Windows "\" separates too).
  Status validate(std::string_view expected_version, std::string_view expected_build, TargetOs os) const;
};

// The error of the per-file road.
class UpdateError {
 public:
  enum class Kind { ManifestRejected, PerFileFailed };

  static UpdateError manifest_rejected(std::string detail) { return {Kind::ManifestRejected, std::move(detail)}; }
  static UpdateError per_file_failed(std::string detail) { return {Kind::PerFileFailed, std::move(detail)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "orchestrator update manifest rejected: <detail>" or "per-file update failed: <detail>".
  std::string message() const;

  bool operator==(const UpdateError&) const = default;

 private:
  UpdateError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// The strict reader: every key required, a key given twice (at any depth) refused, unknown keys
// ignored. The error names the missing or bad key, or the position of a syntax error.
Result<Manifest> parse_manifest(std::string_view json);

// The compact writer: no white space, keys in the manifest's order. Fails only on text that is
// not UTF-8.
Result<std::string> manifest_to_json(const Manifest& manifest);

// The trusted comment of a manifest's signature: "corvanta-orchestrator-manifest <version> <build>".
std::string manifest_signature_comment(std::string_view version, std::string_view build);

// Downloads the manifest at `url` and its signature at `url` + ".minisig" (each with up to two
// retries after 1 s and 2 s on the client's clock), checks the signature over the compressed
// bytes against the trusted keys, decompresses, parses and validates it for the version and
// build. Every failure is a ManifestRejected.
asio::awaitable<Result<Manifest, UpdateError>> fetch_manifest(const UpdateClient& client, std::string url,
                                                              std::vector<std::string> trusted_keys,
                                                              std::string version, std::string build,
                                                              TargetOs os);

// The stored manifest of an install folder: "<folder name>.manifest.json" beside it.
std::filesystem::path stored_manifest_path(const std::filesystem::path& install_dir);
// Nothing, silently, when the file is missing, unreadable or does not parse. Not validated again.
std::optional<Manifest> read_stored_manifest(const std::filesystem::path& install_dir);
// Removes it; a file that is not there is no error. Other failures are logged at warn.
void forget_stored_manifest(const std::filesystem::path& install_dir);

}  // namespace corvanta::orchestrator_update
