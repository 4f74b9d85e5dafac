/*
 * Builds a complete update in memory from a folder: the files are read and sorted by path, then
 * each goes either into a tar chunk or into an object of its own, and the manifest records which
 * key holds it. The same files then go into one zip, whose hash and size complete the manifest.
 * Tar headers are laid out by hand, while the zip comes from libarchive and the compression from
 * zstd. Errors from these steps are thrown.
 */
#include "support/update_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "orchestrator_update/objects.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using orchestrator_update::ManifestFile;
using orchestrator_update::ManifestObject;
using orchestrator_update::ObjectKind;

// Fills the field with zero-padded octal digits and a closing NUL: width 8 and mode 0644 give
// "0000644" and the NUL. The value must fit in width - 1 digits, since fmt pads but does not
// shorten.
void put_octal(char* field, std::size_t width, std::uint64_t value) {
  auto text = fmt::format("{:0{}o}", value, width - 1);
  std::copy(text.begin(), text.end(), field);
  field[width - 1] = '\0';
}

std::string tar_header(const TarEntry& entry) {
  std::string header(512, '\0');
  std::string name = entry.name, prefix;
  if (name.size() > 100) {
    // A ustar header has 100 bytes for the name and 155 for a prefix, joined by a slash that is
    // not stored. The search takes the last slash at or before index 155: a name of 120 characters
    // with its last slash at 40 becomes a prefix of 40 and a name of 79.
    auto cut = name.rfind('/', 155);
    if (cut == std::string::npos || name.size() - cut - 1 > 100) throw std::runtime_error("tar name too long: " + name);
    prefix = name.substr(0, cut);
    name = name.substr(cut + 1);
  }
  std::copy(name.begin(), name.end(), header.data());
  put_octal(header.data() + 100, 8, entry.mode);
  put_octal(header.data() + 108, 8, 0);
  put_octal(header.data() + 116, 8, 0);
  put_octal(header.data() + 124, 12, entry.type == '0' ? entry.data.size() : 0);
  // A fixed time, not the current one, so the same entries give the same bytes and with them the
  // same chunk key.
  put_octal(header.data() + 136, 12, 1'700'000'000);
  // The checksum counts its own field as eight spaces, so they must be in place before the sum;
  // the digits overwrite them afterwards.
  std::fill(header.begin() + 148, header.begin() + 156, ' ');
  header[156] = entry.type;
  // Two literals, because "\000" in one would be read as a single octal escape and lose the
  // version digits.
  std::copy_n("ustar\0" "00", 8, header.data() + 257);
  std::copy(prefix.begin(), prefix.end(), header.data() + 345);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  auto checksum = fmt::format("{:06o}", sum);
  std::copy(checksum.begin(), checksum.end(), header.data() + 148);
  header[154] = '\0';
  header[155] = ' ';
  return header;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ZipFile {
  std::string path;
  std::string data;
  bool executable;
};

la_ssize_t append_to_string(struct archive*, void* data, const void* buffer, std::size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

std::string zip_archive(const std::vector<ZipFile>& files) {
  // Declared before the writer so that it outlives it: freeing a writer that was not closed, as
  // after a throw, can still append here.
  std::string out;
  std::unique_ptr<struct archive, int (*)(struct archive*)> zip(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(zip.get());
  // Leaves the last block unpadded, so the string ends where the zip does.
  archive_write_set_bytes_in_last_block(zip.get(), 1);
  if (archive_write_open(zip.get(), &out, nullptr, append_to_string, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(zip.get()));
  // A null data pointer makes the entry a folder; an empty file passes a pointer to an empty
  // string.
  auto add = [&](const std::string& name, const std::string* data, unsigned mode) {
    std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), data ? AE_IFREG : AE_IFDIR);
    archive_entry_set_perm(entry.get(), mode);
    archive_entry_set_size(entry.get(), data ? static_cast<la_int64_t>(data->size()) : 0);
    archive_entry_set_mtime(entry.get(), 1'700'000'000, 0);
    if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(zip.get()));
    if (data && !data->empty() &&
        archive_write_data(zip.get(), data->data(), data->size()) != static_cast<la_ssize_t>(data->size()))
      throw std::runtime_error(archive_error_string(zip.get()));
  };
  add("orchestrator/", nullptr, 0755);
  std::vector<std::string> folders;
  for (const auto& file : files) {
    // Adds each parent folder once, ahead of its files: "a/b/c.txt" first gives "orchestrator/a/"
    // and "orchestrator/a/b/".
    for (auto cut = file.path.find('/'); cut != std::string::npos; cut = file.path.find('/', cut + 1)) {
      auto folder = "orchestrator/" + file.path.substr(0, cut + 1);
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
        add(folder, nullptr, 0755);
      }
    }
    add("orchestrator/" + file.path, &file.data, file.executable ? 0755 : 0644);
  }
  // Closing writes the zip's central directory, so out is complete only after it.
  if (archive_write_close(zip.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(zip.get()));
  return out;
}

}  // namespace

std::string zstd_compress(std::string_view data, int level) {
  // Sized for zstd's worst case so that one call is enough, then cut to the bytes really written.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  auto n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::string sha256_hex(std::string_view data) {
  orchestrator_update::Sha256 digest;
  digest.update(std::span<const char>(data.data(), data.size()));
  return digest.hex();
}

std::string tar_archive(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    out += tar_header(entry);
    if (entry.type == '0') {
      out += entry.data;
      // Pads the data to full 512-byte blocks: 700 bytes get 324 more, and the outer modulo keeps
      // 1024 bytes from getting a needless block.
      out.append((512 - entry.data.size() % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

void write_tree(const fs::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) write_text(root / path, content);
}

void UpdateFixture::write_objects(const fs::path& dir) const {
  fs::create_directories(dir);
  for (const auto& [key, bytes] : objects) write_text(dir / (key + ".zst"), bytes);
}

std::string UpdateFixture::compressed_manifest() const {
  auto json = orchestrator_update::manifest_to_json(manifest);
  if (!json) throw std::runtime_error(json.error().message());
  return zstd_compress(*json);
}

UpdateFixture build_update_fixture(const fs::path& folder, const UpdateFixtureOptions& options) {
  struct Entry {
    std::string path;
    std::string data;
  };
  std::vector<Entry> entries;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    entries.push_back({fs::relative(item.path(), folder).generic_string(), read_all(item.path())});
  }
  // Directory iteration has no fixed order, and the order decides which files share a chunk and so
  // the chunk's key.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

  UpdateFixture fixture;
  auto& m = fixture.manifest;
  m.schema_version = 1;
  m.version = options.version;
  m.build = options.build;
  m.executable = options.executable;

  // Points into entries, which must not grow or be reordered from here on.
  std::vector<const Entry*> chunk;
  std::uint64_t chunk_size = 0;
  std::vector<std::size_t> chunk_files;  // indexes into m.files waiting for the chunk's key
  auto close_chunk = [&] {
    if (chunk.empty()) return;
    std::vector<TarEntry> tar;
    for (const auto* e : chunk) tar.push_back({e->path, e->data});
    auto bytes = zstd_compress(tar_archive(tar), options.zstd_level);
    // A chunk's key is the hash of its compressed bytes, so it changes with zstd_level. A file
    // object's key is the hash of its uncompressed content and does not.
    auto key = sha256_hex(bytes);
    // The key exists only now, so the files were remembered until here, by index because m.files
    // may move its elements as it grows.
    for (auto index : chunk_files) m.files[index].object = key;
    if (!fixture.objects.contains(key)) {
      // chunk_size is the sum of the plain file sizes, without tar headers or padding.
      m.objects.push_back({key, ObjectKind::Chunk, chunk_size});
      fixture.objects.emplace(key, std::move(bytes));
    }
    chunk.clear();
    chunk_files.clear();
    chunk_size = 0;
  };
  for (const auto& e : entries) {
    auto hash = sha256_hex(e.data);
    m.files.push_back({e.path, e.data.size(), hash, {}});
    // A file exactly at the threshold is still packed. With files_per_chunk 2, three small files
    // give a chunk of two and, from the last close_chunk, one of a single file; a large file
    // between them does not end the open chunk.
    if (options.chunk_threshold > 0 && e.data.size() <= options.chunk_threshold) {
      chunk.push_back(&e);
      chunk_files.push_back(m.files.size() - 1);
      chunk_size += e.data.size();
      if (chunk.size() >= options.files_per_chunk) close_chunk();
      continue;
    }
    // A file object is named by its content, so equal files share it.
    m.files.back().object = hash;
    if (!fixture.objects.contains(hash)) {
      m.objects.push_back({hash, ObjectKind::File, e.data.size()});
      fixture.objects.emplace(hash, zstd_compress(e.data, options.zstd_level));
    }
  }
  // Packs the files of a last chunk that never filled up; without it their object keys would stay
  // empty.
  close_chunk();

  std::vector<ZipFile> zip;
  for (const auto& e : entries) zip.push_back({e.path, e.data, e.path == options.executable});
  fixture.archive = zip_archive(zip);
  m.archive = {options.archive_name, sha256_hex(fixture.archive), fixture.archive.size()};
  return fixture;
}

}  // namespace corvanta::testing
