/*
 * Finds embedded files by key, unpacks them and turns a URL path into a response. The table is a
 * perfect hash: `build_index` chooses seeds and slots once, and `find` then needs two hashes and
 * one key comparison. Both must use the same `hash` and the same counts for the remainders, or
 * keys are not found. `serve_asset` sits on top: it decodes the path, tries several keys through
 * `lookup` and picks a content type.
 */
#include "shell/asset_table.hpp"

#include "base/utf8.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "base/log.hpp"

namespace corvanta::shell {

namespace {

constexpr std::string_view log_target = "desktop::shell::asset_table";
constexpr std::size_t work_buffer = 4096;

std::size_t bucket_count(std::size_t n) { return std::max<std::size_t>(1, n); }

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The table

std::uint64_t AssetTable::hash(std::string_view key, std::uint32_t seed) {
  // FNV-1a over the key, started from the seed, then a 64-bit finaliser to spread the bits.
  std::uint64_t h = 14695981039346656037ull ^ (std::uint64_t(seed) * 0x9E3779B97F4A7C15ull);
  // Bytes are read as unsigned: a signed 0xC3 would widen to 0xFFFFFFFFFFFFFFC3 and change the
  // hash of non-ASCII keys.
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::span<const std::uint32_t> seeds,
                       const unsigned char* blob)
    : entries_(entries), seeds_(seeds), blob_(blob) {}

const AssetEntry* AssetTable::find(std::string_view key) const {
  // An empty table would make the remainders below divide by zero.
  if (entries_.empty() || seeds_.empty()) return nullptr;
  auto seed = seeds_[hash(key, 0) % seeds_.size()];
  // With 5 seeds and 5 entries, a first hash of 12 reads seeds_[2], and a second hash of 21 under
  // that seed reads entries_[1]. An unknown key lands on some entry too, hence the comparison.
  const auto& entry = entries_[hash(key, seed) % entries_.size()];
  return entry.key == key ? &entry : nullptr;
}

std::span<const unsigned char> AssetTable::compressed(const AssetEntry& entry) const {
  return {blob_ + entry.offset, entry.size};
}

// An unknown key and an entry that does not decompress both give nullopt, so callers cannot tell
// them apart.
std::optional<std::string> AssetTable::lookup(std::string_view key) const {
  const auto* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress(compressed(*entry));
}

// Hash and displace: keys are grouped into buckets by their first hash; buckets are placed
// largest first, each taking the first seed under which all of its keys land in free slots.
AssetTable::Index AssetTable::build_index(std::span<const std::string_view> keys) {
  const std::size_t n = keys.size();
  Index index;
  index.slot_of_key.assign(n, 0);
  if (n == 0) return index;
  const std::size_t buckets = bucket_count(n);
  index.seeds.assign(buckets, 0);

  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) members[hash(keys[i], 0) % buckets].push_back(i);
  std::vector<std::size_t> order(buckets);
  std::iota(order.begin(), order.end(), 0);
  // Large buckets are the hardest to fit, so they go while many slots are free. The stable sort
  // keeps equal sizes in bucket order, so the same keys in the same order give the same index.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

  std::vector<bool> taken(n, false);
  for (std::size_t b : order) {
    const auto& keys_here = members[b];
    // The first empty bucket ends the work, as the rest are empty too. They keep seed 0, and a
    // lookup that falls into one fails at the key comparison.
    if (keys_here.empty()) break;
    for (std::uint32_t seed = 1;; ++seed) {
      // Reached when the 32-bit seed wraps round. Two equal keys share a slot under each seed, so
      // they end here after the full range was tried.
      if (seed == 0) throw std::runtime_error("no perfect hash found (duplicate keys?)");
      std::vector<std::size_t> slots;
      bool fits = true;
      for (std::size_t k : keys_here) {
        auto slot = hash(keys[k], seed) % n;
        // The slot may be held by an earlier bucket or by another key of this one; either way the
        // whole bucket tries the next seed.
        if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
          fits = false;
          break;
        }
        slots.push_back(slot);
      }
      if (!fits) continue;
      // Slots are marked once the whole bucket fits, so a failed attempt leaves nothing to undo.
      index.seeds[b] = seed;
      for (std::size_t j = 0; j < keys_here.size(); ++j) {
        taken[slots[j]] = true;
        index.slot_of_key[keys_here[j]] = slots[j];
      }
      break;
    }
  }
  return index;
}

OwnedAssetTable::OwnedAssetTable(std::vector<std::pair<std::string, std::string>> files,
                                 std::vector<std::pair<std::string, std::string>> stored) {
  // `stored` arrives already compressed; the plain files are packed and added behind it, so one
  // loop below lays out both.
  for (auto& [key, bytes] : files) {
    auto packed = brotli_compress(bytes);
    if (!packed) throw std::runtime_error("brotli compression failed");
    stored.emplace_back(std::move(key), std::move(*packed));
  }
  std::vector<std::string_view> keys;
  // `keys_` is filled completely before views of it are taken, as growing it could move the
  // strings.
  for (auto& [key, _] : stored) keys_.push_back(key);
  for (auto& key : keys_) keys.push_back(key);
  auto index = AssetTable::build_index(keys);
  entries_.resize(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Entries go to their hash slots while the bytes follow in input order: packed sizes 10 and 4
    // give offsets 0 and 10, whatever the slots.
    entries_[index.slot_of_key[i]] = AssetEntry{keys_[i], blob_.size(), stored[i].second.size()};
    blob_ += stored[i].second;
  }
  seeds_ = std::move(index.seeds);
  // Built last, because it points into `entries_`, `seeds_` and `blob_`, and appending to `blob_`
  // may move its bytes.
  table_ = AssetTable(entries_, seeds_, reinterpret_cast<const unsigned char*>(blob_.data()));
}

// ---------------------------------------------------------------------------------------------
// Brotli

std::optional<std::string> brotli_compress(std::string_view bytes, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(16);
  // Goes in as the room in `out` and comes back as the length written.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(compressed.size());
  std::array<uint8_t, work_buffer> in_buf{};
  std::array<uint8_t, work_buffer> out_buf{};
  std::size_t consumed = 0;
  std::size_t avail_in = 0;
  const uint8_t* next_in = in_buf.data();
  for (;;) {
    // Refills once the decoder has used up the previous piece: 10000 bytes arrive as 4096, 4096
    // and 1808.
    if (avail_in == 0 && consumed < compressed.size()) {
      avail_in = std::min(work_buffer, compressed.size() - consumed);
      std::copy_n(compressed.data() + consumed, avail_in, in_buf.data());
      consumed += avail_in;
      next_in = in_buf.data();
    }
    std::size_t avail_out = out_buf.size();
    uint8_t* next_out = out_buf.data();
    auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result is examined, since the final call can deliver bytes too. With
    // 4000 of 4096 bytes still free, 96 are added.
    out.append(reinterpret_cast<const char*>(out_buf.data()), out_buf.size() - avail_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what was stored.
        if (avail_in != 0 || consumed != compressed.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == compressed.size()) return std::nullopt;  // truncated
        continue;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Serving


std::string percent_decode_lossy(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%2F" becomes 2 * 16 + 15 = 47, a slash. An incomplete or non-hex escape such as "100%" or
    // "%zz" is kept as it stands. Decoded text is not decoded again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      raw.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      raw.push_back(text[i]);
    }
  }
  // Checked after decoding, because one character can span several escapes, as "%C3%A9" does.
  return utf8_lossy(raw);
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
  // Text formats go by their ending, as they have no fixed first bytes. The match is
  // case-sensitive.
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  struct Magic {
    std::string_view prefix;
    std::string_view type;
  };
  // Prefixes with zero bytes need an explicit length: a plain literal beginning with a zero would
  // become an empty prefix, which matches any content.
  static constexpr Magic magics[] = {
      {std::string_view("\0asm", 4), "application/wasm"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {std::string_view("\0\0\1\0", 4), "image/x-icon"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"%PDF-", "application/pdf"},
  };
  for (const auto& m : magics)
    if (bytes.starts_with(m.prefix)) return std::string(m.type);
  // RIFF keeps a length in bytes 4 to 7, so the format name is compared at offset 8; the size test
  // keeps substr in range.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return "application/octet-stream";
}

AssetResponse serve_asset(const AssetTable& table, std::string_view url_path, std::string_view window_origin,
                          std::string_view content_security_policy) {
  auto with_policy = [&](AssetResponse response) {
    if (!content_security_policy.empty())
      response.headers.emplace_back("Content-Security-Policy", std::string(content_security_policy));
    return response;
  };
  std::string_view raw = url_path;
  // One trailing slash goes, then one leading slash below: "/docs/" becomes "docs", and "/"
  // becomes empty and so "index.html".
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  // For "docs" the order is "/docs", "/docs.html", "/docs/index.html", "/index.html". The last one
  // gives an unknown path the front page.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    auto bytes = table.lookup(key);
    if (!bytes) {
      log::debug(log_target, "asset not found for key {}", key);
      continue;
    }
    AssetResponse response;
    response.key = key;
    response.content_type = content_type_for(key, *bytes);
    // The content type is worked out first, because the body may be moved out of `bytes` here.
    response.body = ends_with(key, ".html") ? utf8_lossy(*bytes) : std::move(*bytes);
    return with_policy(std::move(response));
  }
  log::error(log_target, "asset not found: {}", path);
  AssetResponse response;
  // Reached when even "/index.html" is absent or does not decompress, since it is the last
  // candidate for any path.
  response.status = 500;
  response.content_type = "text/plain";
  response.body = "asset not found: " + path;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(window_origin));
  return with_policy(std::move(response));
}

}  // namespace corvanta::shell
