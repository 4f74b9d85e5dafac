/*
 * Derives the cache key from the master key in steps: the key text becomes master key bytes, one
 * HKDF run turns those into the cache key, and a second run over the cache key itself gives its
 * short id. The two runs differ in their label and length, so the id can be shown without giving
 * the key. The copy path reads the live key, derives, formats and only then writes to the
 * clipboard, so an earlier failure leaves the clipboard as it was.
 */
#include "keys/cache_key.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>

#include "base/log.hpp"
#include "keys/secret_storage.hpp"

namespace corvanta::keys {
namespace {

constexpr std::string_view T = cache_key_log_target;
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::size_t kSha256Bytes = 32;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string openssl_error() {
  // Takes the oldest queued error, then empties the queue, so that a later failure on this thread
  // does not report a leftover of this one.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

template <typename Out>
void append_hex(Out& out, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    const char pair[2] = {kHex[b >> 4], kHex[b & 0x0F]};
    out.append(pair, 2);
  }
}

}  // namespace

Result<SecretBytes> hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key,
                                std::span<const std::uint8_t> info, std::size_t length) {
  // The expand step counts its blocks in one byte, so 255 blocks of 32 bytes, 8160 in all, are the
  // most it can give.
  if (length == 0 || length > 255 * kSha256Bytes) return failf("HKDF-SHA256 cannot give {} bytes", length);
  // No salt is a salt of one hash length of zeros.
  static constexpr std::array<std::uint8_t, kSha256Bytes> zeros{};
  if (salt.empty()) salt = zeros;

  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return failf("HKDF-SHA256 is not available: {}", openssl_error());
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can go before the context is
  // used.
  EVP_KDF_free(kdf);
  if (!ctx) return failf("HKDF-SHA256 failed: {}", openssl_error());

  char digest[] = "SHA256";
  // Room for digest, key, salt, info and the end mark. The entries only point at their buffers,
  // which must therefore outlive the derive call.
  std::array<OSSL_PARAM, 5> params{};
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(input_key.data()),
                                                  input_key.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                                  salt.size());
  // An empty info is no info parameter at all.
  if (!info.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()),
                                                    info.size());
  params[n] = OSSL_PARAM_construct_end();
  SecretBytes out(length);
  const int derived = EVP_KDF_derive(ctx, out.data(), out.size(), params.data());
  EVP_KDF_CTX_free(ctx);  // wipes its copy of the key
  if (derived != 1) return failf("HKDF-SHA256 failed: {}", openssl_error());
  return out;
}

Result<SecretBytes, KeyCopyFailure> derive_cache_key(std::string_view key_text) {
  auto master = CORVANTA_TRY(master_key_bytes(key_text));
  auto cache_key = hkdf_sha256({}, master.span(), bytes_of(CACHE_KEY_LABEL), kCacheKeyBytes);
  // The failure words have none for a library error, so the detail goes to the log and the caller
  // gets item_malformed.
  if (!cache_key) {
    log::error(T, "Could not derive the cache key: {}", cache_key.error().message());
    return std::unexpected(KeyCopyFailure::item_malformed);
  }
  return std::move(*cache_key);
}

SecretText cache_key_text(std::span<const std::uint8_t> cache_key) {
  SecretText text;
  // For a 32-byte key this is 2 + 64 = 66 characters, which equals kCacheKeyTextLength.
  text.reserve(2 + cache_key.size() * 2);
  text.append("0x");
  append_hex(text, cache_key);
  return text;
}

Result<std::string> cache_key_id(std::span<const std::uint8_t> cache_key) {
  // The input is the cache key, not the master key; 8 derived bytes give 16 digits.
  auto id = CORVANTA_TRY(hkdf_sha256({}, cache_key, bytes_of(CACHE_KEY_ID_LABEL), kCacheKeyIdBytes));
  std::string text;
  text.reserve(kCacheKeyIdTextLength);
  append_hex(text, id.span());
  return text;
}

Result<ChangeToken, KeyCopyFailure> copy_cache_key_with(SecretClipboard& clipboard) {
  auto jwk = CORVANTA_TRY(read_master_jwk());
  // An absent key is a successful read with no value, and becomes a failure only here.
  if (!jwk) return std::unexpected(KeyCopyFailure::no_key);
  auto cache_key = CORVANTA_TRY(derive_cache_key(jwk->view()));
  return write_key_text(clipboard, cache_key_text(cache_key.span()), T, "Could not write the cache key to the clipboard");
}

Result<void, KeyCopyFailure> copy_cache_key(AppHandle& app, std::shared_ptr<SecretClipboard> clipboard) {
  return copy_key_to_clipboard(app, std::move(clipboard), "cache key", copy_cache_key_with);
}

}  // namespace corvanta::keys
