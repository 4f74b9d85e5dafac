/*
 * Unpacks downloaded objects into a staging folder and checks files against the manifest's sizes
 * and hashes. For an object, bytes flow from the compressed file through ZstdFileReader and then
 * Bounded, which limits the decompressed length; they go either straight to write_file or through
 * libarchive's tar reader first. An object of kind File is written once and then linked or copied
 * to its other paths by a Placer, while a Chunk is searched for the files asked for. Full archives
 * are checked separately by verify_archive.
 */
#include "orchestrator_update/objects.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <limits>
#include <unordered_map>

#include "base/fs_util.hpp"
#include "base/log.hpp"
#include "orchestrator_update/update_path.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view T = objects_log_target;
constexpr std::size_t piece_size = 65'536;
constexpr std::size_t archive_buffer_size = 1'048'576;

// Stops at the largest value instead of wrapping, since a wrapped sum would give a bound far too
// small.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The zero test keeps the division valid; dividing the maximum by a shows overflow before the
  // product is made.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

Result<std::size_t> read_some(int fd, std::span<char> buffer) {
  // A read interrupted by a signal is tried again and is not an error. A result of 0 means the end
  // of the file.
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fs_util::io_failure(fs_util::last_error());
  }
}

// The decompressed bytes of a zstd file, streamed.
class ZstdFileReader final : public Reader {
 public:
  ~ZstdFileReader() override {
    if (stream_) ZSTD_freeDStream(stream_);
  }

  // Must succeed once before the first read, which relies on the decoder and on the input buffer
  // sized here.
  Status open(const fs::path& path) {
    fd_.emplace(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_->ok()) return fs_util::io_failure(fs_util::last_error());
    stream_ = ZSTD_createDStream();
    if (!stream_) return fail("zstd: could not create a decoder");
    auto init = ZSTD_initDStream(stream_);
    if (ZSTD_isError(init)) return failf("zstd: {}", ZSTD_getErrorName(init));
    in_.resize(ZSTD_DStreamInSize());
    return {};
  }

  Result<std::size_t> read(std::span<char> buffer) override {
    // Answered at once, because with no room for output the loop below could not make progress.
    if (buffer.empty()) return 0;
    ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
    for (;;) {
      // New input is fetched only when the last piece is used up; the decoder may take just part
      // of a piece when the output fills.
      if (input_.pos == input_.size && !eof_) {
        auto n = read_some(fd_->get(), in_);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) eof_ = true;
        input_ = ZSTD_inBuffer{in_.data(), *n, 0};
      }
      // Even with no input left, the decoder is called again while pending_ is not 0, as it may
      // still hold output.
      const bool drained = input_.pos == input_.size && eof_;
      if (drained && pending_ == 0) return 0;  // the last frame is complete and flushed
      auto hint = ZSTD_decompressStream(stream_, &out, &input_);
      if (ZSTD_isError(hint)) return failf("zstd: {}", ZSTD_getErrorName(hint));
      pending_ = hint;
      // A short count is normal. The loop goes on only when the decoder took input without
      // producing anything, so 0 is returned for the end alone.
      if (out.pos > 0) return out.pos;
      if (drained) return fail("zstd: the compressed stream ends early");
    }
  }

 private:
  std::optional<fs_util::Fd> fd_;
  ZSTD_DStream* stream_ = nullptr;
  std::vector<char> in_;
  ZSTD_inBuffer input_{nullptr, 0, 0};
  bool eof_ = false;
  // Starting at 1 makes an empty file count as cut short, not as valid empty content.
  std::size_t pending_ = 1;  // 0 once a frame is complete and flushed
};

// Writes one manifest file from a source of its bytes, hashing while it writes; the file is
// removed again when any check fails.
template <typename Source>
Status write_file(TargetOs os, const ManifestFile& file, const fs::path& staging_dir, Source&& next_piece) {
  // The source is a callable that fills the given buffer and returns the count, 0 at the end, so
  // plain objects and tar entries share the same checks.
  auto destination = install_path(staging_dir, os, file.path);
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return fs_util::io_failure(ec);
  // Never write through an existing name: it may be a hard link into the install in use.
  fs::remove(destination, ec);
  fs_util::Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.ok()) return failf("create {}: {}", destination.string(), fs_util::last_error().message());

  // Closes and removes the partial file, so a failed attempt leaves no half-written content in the
  // staging folder.
  auto failed = [&](std::string text) -> Status {
    ::close(out.release());
    std::error_code ignored;
    fs::remove(destination, ignored);
    return fail(std::move(text));
  };
  std::vector<char> buffer(piece_size, 0);
  Sha256 digest;
  std::uint64_t total = 0;
  for (;;) {
    Result<std::size_t> got = next_piece(std::span<char>(buffer));
    if (!got) return failed(got.error().message());
    if (*got == 0) break;
    total += *got;
    // Checked before writing, so the file on disk never grows past its stated size. With a size of
    // 10, pieces of 8 and 4 bytes fail at the second, when the total reaches 12.
    if (total > file.size) return failed(fmt::format("content of {} is larger than the manifest's {} bytes", file.path, file.size));
    std::span<const char> piece(buffer.data(), *got);
    digest.update(piece);
    if (auto written = fs_util::write_all(out.get(), std::string_view(piece.data(), piece.size())); !written)
      return failed(written.error().message());
  }
  // A short file is caught by the length and changed content by the hash, which was taken over the
  // same bytes that were written.
  if (total != file.size || digest.hex() != file.sha256)
    return failed(fmt::format("content of {} does not match the manifest", file.path));
  // Some file systems report a failed write only on close, so its result counts as part of
  // writing.
  if (::close(out.release()) != 0) return failed(fs_util::last_error().message());
  return {};
}

// libarchive pulls the tar stream through this, so every byte it reads passes the bound.
struct TarSource {
  Reader* reader;
  std::vector<char> buffer = std::vector<char>(piece_size);
  std::optional<std::string> error;  // the stream's own failure, which libarchive may restate
};

// The block handed over is the source's own buffer, which the next call overwrites; libarchive
// asks for more only when done with it. Returning 0 signals the end of the stream.
la_ssize_t tar_read(struct archive* a, void* data, const void** block) {
  auto* source = static_cast<TarSource*>(data);
  auto got = source->reader->read(source->buffer);
  if (!got) {
    source->error = got.error().message();
    archive_set_error(a, EINVAL, "%s", source->error->c_str());
    return -1;
  }
  *block = source->buffer.data();
  return static_cast<la_ssize_t>(*got);
}

std::string archive_text(struct archive* a, const TarSource& source) {
  // The stream's own message comes first, because it names the real cause, such as an exceeded
  // bound.
  if (source.error) return *source.error;
  const char* text = archive_error_string(a);
  return text ? text : "damaged tar archive";
}

Status unpack_chunk(TargetOs os, const ManifestObject& object, Reader& stream, const std::vector<ManifestFile>& files,
                    const fs::path& staging_dir) {
  std::unordered_map<std::string, const ManifestFile*> wanted;
  // Keys are normalised the same way as the tar entries' names below, so a different spelling of
  // the same path still matches.
  for (const auto& file : files) wanted.emplace(normalise_update_path(file.path, os).value_or(file.path), &file);

  // Declared before the tar handle so that it is destroyed after it; the handle keeps a pointer to
  // it.
  TarSource source{&stream};
  std::unique_ptr<struct archive, int (*)(struct archive*)> tar(archive_read_new(), archive_read_free);
  if (!tar) return fail("could not create a tar reader");
  archive_read_support_format_tar(tar.get());
  if (archive_read_open(tar.get(), &source, nullptr, tar_read, nullptr) != ARCHIVE_OK) return fail(archive_text(tar.get(), source));

  // Ends as soon as the last wanted file is written, leaving the rest of the tar unread.
  while (!wanted.empty()) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(tar.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // libarchive's codes are negative and lower is worse, so a mere warning passes and only real
    // failures stop the unpacking.
    if (r < ARCHIVE_WARN) return fail(archive_text(tar.get(), source));
    const char* stored = archive_entry_pathname(entry);
    if (!stored) stored = archive_entry_pathname_utf8(entry);
    if (!stored) return fail(archive_text(tar.get(), source));
    // Checked before the lookup, so one bad name fails the chunk even if the entry would have been
    // skipped.
    auto joined = normalise_update_path(stored, os);
    if (!joined) return failf("unsafe path in chunk: {}", stored);
    auto it = wanted.find(*joined);
    if (it == wanted.end()) continue;  // not listed, reused, a folder or a repeat: skipped unread
    const ManifestFile& file = *it->second;
    // Erased before it is written, so a second entry of the same name is skipped and what remains
    // in the map at the end is what the chunk lacked.
    wanted.erase(it);
    auto* a = tar.get();
    auto next_piece = [a, &source](std::span<char> buffer) -> Result<std::size_t> {
      la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
      if (n < 0) return fail(archive_text(a, source));
      return static_cast<std::size_t>(n);
    };
    CORVANTA_TRY_VOID(write_file(os, file, staging_dir, next_piece));
  }
  if (!wanted.empty()) return failf("chunk {} is missing {} files", object.key, wanted.size());
  return {};
}

}  // namespace

// Writing and placing both take their destination from here, so they agree on where a manifest
// path lies.
fs::path install_path(const fs::path& root, TargetOs os, std::string_view path) {
  auto normalized = normalise_update_path(path, os);
  return root / fs::path(normalized ? *normalized : std::string(path));
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr); }

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::span<const char> bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

// Finishes the digest, so it may be called once and no update may follow. The high half of each
// byte comes first: 0x1f gives "1f".
std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &length);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0xF];
  }
  return out;
}

// Passes on at most the remaining bytes. Once they are used up, one more byte is asked for, which
// separates a stream of exactly the allowed length from a longer one: with a bound of 10, ten
// bytes end normally and an eleventh is an error.
Result<std::size_t> Bounded::read(std::span<char> buffer) {
  if (buffer.empty()) return 0;
  if (remaining_ > 0) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
    auto got = CORVANTA_TRY(inner_.read(buffer.first(want)));
    remaining_ -= got;
    return got;
  }
  char probe;
  auto got = CORVANTA_TRY(inner_.read(std::span<char>(&probe, 1)));
  if (got == 0) return 0;
  return failf("{} is larger than the manifest says", label_);
}

std::uint64_t object_bound(const ManifestObject& object, std::uint64_t file_count) {
  if (object.kind == ObjectKind::File) return object.size;
  // A tar carries headers and padding besides the content, so each file adds 4096 bytes and the
  // archive another 4096: size 10000 with 3 files allows 10000 + 12288 + 4096 = 26384.
  return saturating_add(saturating_add(object.size, saturating_mul(4096, file_count)), 4096);
}

std::shared_ptr<Placer> Placer::create(const FileOps& ops) { return std::make_shared<Placer>(ops); }

Status Placer::place(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return fs_util::io_failure(ec);
  // A hard link cannot be made over an existing name, and copying onto an old link would change
  // the file it shares.
  fs::remove(destination, ec);  // a placement retried after a failed attempt
  if (!links_failed()) {
    auto linked = ops_.hard_link(source, destination);
    if (linked) return {};
    log::warn(T, "Hardlinking orchestrator files failed ({}); copying instead", linked.error().message());
    // After one failure later placements go straight to copying. Relaxed order is enough because
    // the flag guards no other data.
    links_failed_.store(true, std::memory_order_relaxed);
  }
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return fs_util::io_failure(ec);
  return {};
}

Status unpack_object(TargetOs os, const ManifestObject& object, const fs::path& downloaded,
                     const std::vector<ManifestFile>& files, std::uint64_t file_count, const fs::path& staging_dir,
                     Placer& placer) {
  ZstdFileReader decoder;
  CORVANTA_TRY_VOID(decoder.open(downloaded));
  Bounded stream(decoder, object_bound(object, file_count), "object " + object.key);
  if (object.kind == ObjectKind::Chunk) return unpack_chunk(os, object, stream, files, staging_dir);

  // Needed before front() below, which is undefined on an empty list.
  if (files.empty()) return fail("object with no files");
  auto next_piece = [&stream](std::span<char> buffer) { return stream.read(buffer); };
  CORVANTA_TRY_VOID(write_file(os, files.front(), staging_dir, next_piece));
  auto first = install_path(staging_dir, os, files.front().path);
  // The first file has passed its hash check by now, so the other paths can be filled from it
  // without decompressing again.
  for (std::size_t i = 1; i < files.size(); ++i) {
    CORVANTA_TRY_VOID(placer.place(first, install_path(staging_dir, os, files[i].path)));
  }
  return {};
}

// The caller supplies the buffer so it can be reused across files. It must not be empty: a read of
// 0 bytes would look like the end, and the result would be the hash of no data.
Result<std::string> sha256_file_with(const fs::path& path, std::span<char> buffer) {
  fs_util::Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return fs_util::io_failure(fs_util::last_error());
  Sha256 digest;
  for (;;) {
    auto got = CORVANTA_TRY(read_some(in.get(), buffer));
    if (got == 0) break;
    digest.update(buffer.first(got));
  }
  return digest.hex();
}

Status verify_archive(const fs::path& archive, const ManifestArchive& record) {
  std::error_code ec;
  auto length = fs::file_size(archive, ec);
  if (ec) return fs_util::io_failure(ec);
  // The length is compared first because it costs almost nothing, while the hash has to read the
  // whole archive.
  if (length != record.size) return failf("orchestrator archive is {} bytes, expected {}", length, record.size);
  std::vector<char> buffer(archive_buffer_size, 0);
  auto hash = CORVANTA_TRY(sha256_file_with(archive, buffer));
  if (hash != record.sha256) return fail("orchestrator archive does not match its signed hash");
  return {};
}

}  // namespace corvanta::orchestrator_update
