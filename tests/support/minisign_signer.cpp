/*
 * Builds minisign key and signature texts over libsodium. A generated key holds a random id, a
 * public key and a secret key; the id goes into both the key line and each signature, which is
 * what ties the two together. Signing makes two Ed25519 signatures, the second covering the first
 * plus the trusted comment, so altering the comment afterwards leaves the data signature valid but
 * not the second one.
 */
#include "support/minisign_signer.hpp"

#include <sodium.h>

#include <stdexcept>

#include <fmt/format.h>

namespace corvanta::testing {
namespace {

void ensure_sodium() {
  // sodium_init answers 1 when the library is already running, so repeated calls pass and only a
  // negative result throws.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

std::string_view bytes_of(const auto& array) {
  return {reinterpret_cast<const char*>(array.data()), array.size()};
}

std::array<std::uint8_t, 64> ed25519(const std::array<std::uint8_t, 64>& secret, std::string_view message) {
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret.data());
  return signature;
}

}  // namespace

std::string base64(std::string_view bytes) {
  ensure_sodium();
  // The encoded length counts the closing NUL that sodium_bin2base64 writes: 42 bytes of key line
  // need 57 characters here and leave 56 after the resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

MinisignKey MinisignKey::generate() {
  ensure_sodium();
  MinisignKey key;
  randombytes_buf(key.key_id_.data(), key.key_id_.size());
  crypto_sign_keypair(key.public_.data(), key.secret_.data());
  return key;
}

std::string MinisignKey::public_key() const {
  return base64(std::string("Ed") + std::string(bytes_of(key_id_)) + std::string(bytes_of(public_)));
}

std::string MinisignKey::key_id_hex() const {
  // minisign prints the id as a little-endian 64-bit number.
  std::string out;
  // Going from the last byte to the first puts the most significant one in front: stored bytes 01
  // 02 ... 08 print as 0807060504030201.
  for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

std::string MinisignKey::public_key_file() const {
  return fmt::format("untrusted comment: minisign public key {}\n{}\n", key_id_hex(), public_key());
}

std::string MinisignKey::sign(std::string_view data, std::string_view trusted_comment, Mode mode) const {
  ensure_sodium();
  std::array<std::uint8_t, 64> signature{};
  if (mode == Mode::Prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // No key is passed, so this is plain BLAKE2b at its full 64 bytes, the digest a prehashed
    // signature covers in place of the data.
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    signature = ed25519(secret_, bytes_of(digest));
  } else {
    signature = ed25519(secret_, data);
  }
  // The signed text is the raw 64 signature bytes followed by the comment alone, without the
  // "trusted comment: " label or a newline.
  const auto global = ed25519(secret_, std::string(bytes_of(signature)) + std::string(trusted_comment));
  // The two letters tell a verifier which form to check: "ED" for the digest, "Ed" for the data
  // itself. The key line says "Ed" in either case.
  const std::string algorithm = mode == Mode::Prehashed ? "ED" : "Ed";
  return fmt::format("untrusted comment: signature from minisign secret key\n{}\ntrusted comment: {}\n{}\n",
                     base64(algorithm + std::string(bytes_of(key_id_)) + std::string(bytes_of(signature))),
                     trusted_comment, base64(bytes_of(global)));
}

std::string with_trusted_comment(std::string_view signature_file, std::string_view trusted_comment) {
  // The leading newline keeps the search from matching inside "untrusted comment: " on the first
  // line.
  constexpr std::string_view prefix = "\ntrusted comment: ";
  const auto start = signature_file.find(prefix);
  if (start == std::string_view::npos) throw std::invalid_argument("no trusted comment line");
  // The match begins at a newline, so the search starts one further on to reach the newline that
  // ends the comment; that one and the global signature after it are kept.
  const auto end = signature_file.find('\n', start + 1);
  return std::string(signature_file.substr(0, start + prefix.size())) + std::string(trusted_comment) +
         std::string(signature_file.substr(end));
}

}  // namespace corvanta::testing
