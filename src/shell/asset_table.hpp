// The web interface's files, compiled into the program: a constant map from URL path ("/" and
// the file's path below the front-end build's output folder) to the file's Brotli-compressed
// bytes, and the rules by which the asset scheme answers a request of the window.
//
// The map is a perfect-hash table generated at build time (tools/embed_assets.cpp): a look-up
// hashes the key twice, compares one stored key and allocates nothing until it decompresses.
// Everything here is constant data and pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta::shell {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/index-3f2a.js"
  std::size_t offset;    // of the compressed bytes in the blob
  std::size_t size;      // compressed length
};

class AssetTable {
 public:
  AssetTable() = default;
  // `entries` in slot order and `seeds` (one per bucket) as `build_index` made them; `blob`
  // holds every entry's compressed bytes.
  AssetTable(std::span<const AssetEntry> entries, std::span<const std::uint32_t> seeds, const unsigned char* blob);

  // The entry stored under exactly this key.
  const AssetEntry* find(std::string_view key) const;
  std::span<const unsigned char> compressed(const AssetEntry& entry) const;
  // The decompressed bytes of a key; nothing when the key is absent or its bytes do not decode.
  std::optional<std::string> lookup(std::string_view key) const;

  std::span<const AssetEntry> entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

  // The perfect-hash index of a set of distinct keys: `seeds` (one per bucket) and, for every
  // key in the given order, its slot, which is its position in the entry array.
  struct Index {
    std::vector<std::uint32_t> seeds;
    std::vector<std::size_t> slot_of_key;
  };
  static Index build_index(std::span<const std::string_view> keys);
  static std::uint64_t hash(std::string_view key, std::uint32_t seed);

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::uint32_t> seeds_;
  const unsigned char* blob_ = nullptr;
};

// A table built at run time (tests, tools): owns its keys and compressed bytes.
class OwnedAssetTable {
 public:
  // Compresses each file's bytes; `stored` replaces the compressed bytes of a key as given
  // (to store a corrupt entry).
  explicit OwnedAssetTable(std::vector<std::pair<std::string, std::string>> files,
                           std::vector<std::pair<std::string, std::string>> stored = {});
  OwnedAssetTable(const OwnedAssetTable&) = delete;
  OwnedAssetTable& operator=(const OwnedAssetTable&) = delete;
  const AssetTable& table() const { return table_; }

 private:
  std::vector<std::string> keys_;
  std::string blob_;
  std::vector<AssetEntry> entries_;
  std::vector<std::uint32_t> seeds_;
  AssetTable table_;
};

// Brotli, as the table stores files. `compress` answers nothing when the encoder fails.
std::optional<std::string> brotli_compress(std::string_view bytes, int quality = 11);
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string key;  // the key served, empty when none
};

// Answers a request of the window for `url_path` (the path of the URL, without query or
// fragment). A path without a file of its own is answered with the start page, so the web
// interface's router can take client-side routes; only when even that is missing does it fail
// with status 500, allowing `window_origin`. Every answer carries `content_security_policy` as
// its "Content-Security-Policy" header unless that is empty.
AssetResponse serve_asset(const AssetTable& table, std::string_view url_path, std::string_view window_origin,
                          std::string_view content_security_policy = {});

// Helpers of the serve rules, exposed for their tests.
std::string percent_decode_lossy(std::string_view text);
std::string content_type_for(std::string_view key, std::string_view bytes);

}  // namespace corvanta::shell
