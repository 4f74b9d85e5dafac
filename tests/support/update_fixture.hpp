// Turns a folder into what the update server publishes for one orchestrator version: the
// manifest with its `file` and `chunk` objects, the objects themselves (zstd; a chunk is the
// zstd of a tar archive) and the full zip archive with its top folder `orchestrator`. Also
// small helpers to write folders and tar archives of a test's own choosing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orchestrator_update/manifest.hpp"

namespace corvanta::testing {

struct UpdateFixtureOptions {
  std::string version = "15.3.0";
  std::string build = "arm";
  std::string executable = "corvanta_orchestrator.exe";  // relative path inside the folder
  // Files no larger than this are packed into chunks; larger ones become `file` objects (a
  // file's content is one object however many files share it). 0: no chunks at all.
  std::uint64_t chunk_threshold = 0;
  std::size_t files_per_chunk = 16;
  std::string archive_name = "corvanta_orchestrator.zip";
  int zstd_level = 3;
};

struct UpdateFixture {
  orchestrator_update::Manifest manifest;
  std::map<std::string, std::string> objects;  // key -> the compressed object as served
  std::string archive;                         // the zip

  // Serves nothing itself: writes every object as <dir>/<key>.zst.
  void write_objects(const std::filesystem::path& dir) const;
  // The manifest compressed with zstd, as the server holds "manifest.json.zst".
  std::string compressed_manifest() const;
};

// Walks `folder` (regular files, sorted by path) into a fixture. Throws on I/O failures.
UpdateFixture build_update_fixture(const std::filesystem::path& folder, const UpdateFixtureOptions& options = {});

// Writes each (relative path, content) below `root`, creating folders.
void write_tree(const std::filesystem::path& root, const std::map<std::string, std::string>& files);

// One tar entry as stored: the name exactly as given, '0' a regular file, '5' a folder.
struct TarEntry {
  std::string name;
  std::string data;
  char type = '0';
  unsigned mode = 0644;
};

// A ustar archive of these entries followed by the two zero blocks (no further padding).
std::string tar_archive(const std::vector<TarEntry>& entries);

std::string zstd_compress(std::string_view data, int level = 3);
std::string sha256_hex(std::string_view data);

}  // namespace corvanta::testing
