/*
 * Decides whether data carries a minisign signature from one of the trusted keys. verify_signature
 * parses the signature text, compares the trusted comment with the expected one, then decodes each
 * key and hands it to verifies, which checks the data's digest and then the comment. The base64
 * and line helpers serve both signature files and the build setting's public-key file. Decoding a
 * key also initialises libsodium, so it has to come before verifies.
 */
#include "orchestrator_update/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "build_settings.hpp"
#include "orchestrator_update/update_path.hpp"

namespace corvanta::orchestrator_update {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Decoded form of a key line: 2 bytes of algorithm, 8 of key id and 32 of key make 42 bytes, which
// is 56 base64 characters.
struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

void ensure_sodium() {
  // Idempotent and thread-safe; fails only when no randomness source exists, which verifying
  // does not need.
  static const int ready = sodium_init();
  (void)ready;
}

// The decoded bytes of one base64 line (original alphabet, padding required), or nothing.
std::optional<std::string> decode_base64(std::string_view text) {
  ensure_sodium();
  // Room for the largest result: 56 characters reserve 45 bytes, of which a key line fills 42. The
  // real length is set after decoding.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium reports success even when it stops at a foreign
  // character, so the comparison with the end of the text is what rejects trailing characters. No
  // characters are set to be ignored, so a space or line break inside the text fails too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::optional<PublicKey> decode_public_key(std::string_view text) {
  auto bytes = decode_base64(text);
  // A key line says "Ed" even when its signatures are prehashed and say "ED"; the two markers are
  // checked in different places.
  if (!bytes || bytes->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || bytes->compare(0, 2, "Ed") != 0)
    return std::nullopt;
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

// Splits the file into lines, a line break of "\r\n" taken whole.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the given text, which must outlive them. A final line break adds no line:
  // "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and an empty line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool verifies(const MinisignSignature& signature, std::string_view data, const PublicKey& key) {
  if (signature.algorithm != MinisignSignature::Algorithm::Prehashed) return false;  // legacy: refused
  // The key id only tells which key to try; it proves nothing by itself, and the two checks below
  // decide.
  if (signature.key_id != key.key_id) return false;
  // 64 bytes, the BLAKE2b-512 digest length. The length is part of the hash's parameters, so a
  // shorter buffer would give a different digest, not a prefix of this one.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                     0);
  if (crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data()) != 0) return false;
  // The first check covers only the data. This one covers the 64 signature bytes followed by the
  // trusted comment without its prefix, which ties the comment to this very signature.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  return crypto_sign_verify_detached(signature.global_signature.data(),
                                     reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                     key.key.data()) == 0;
}

}  // namespace

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  // A final line break may leave an empty last line; anything else after the four lines is no
  // signature file.
  const bool extra = lines.size() > 4 && !(lines.size() == 5 && lines[4].empty());
  // The count is checked before lines[0] to lines[3] are read below.
  if (lines.size() < 4 || extra) return fail("a signature file has four lines");
  if (!lines[0].starts_with(untrusted_prefix)) return fail("the first line is not an untrusted comment");
  if (!lines[2].starts_with(trusted_prefix)) return fail("the third line is not a trusted comment");

  MinisignSignature out;
  // Neither signature covers this comment, so nothing may be decided by it.
  out.untrusted_comment = std::string(lines[0].substr(untrusted_prefix.size()));
  out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));

  auto signature = decode_base64(lines[1]);
  if (!signature) return fail("the signature line is not base64");
  // 2 bytes of algorithm, 8 of key id and 64 of signature: 74 bytes, or 100 base64 characters with
  // padding.
  if (signature->size() != 2 + 8 + 64) return fail("the signature line has the wrong length");
  const auto algorithm = signature->substr(0, 2);
  // A legacy signature still parses; verifies turns it down, so the caller sees "signature does
  // not match a trusted key", not an unreadable signature.
  if (algorithm == "Ed") out.algorithm = MinisignSignature::Algorithm::Legacy;
  else if (algorithm == "ED") out.algorithm = MinisignSignature::Algorithm::Prehashed;
  else return fail("unknown signature algorithm");
  std::memcpy(out.key_id.data(), signature->data() + 2, 8);
  std::memcpy(out.signature.data(), signature->data() + 10, 64);

  auto global = decode_base64(lines[3]);
  if (!global) return fail("the global signature line is not base64");
  if (global->size() != 64) return fail("the global signature line has the wrong length");
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Status verify_signature(std::string_view data, std::string_view signature_text,
                        const std::vector<std::string>& trusted_keys, std::string_view expected_comment) {
  auto signature = parse_minisign_signature(signature_text);
  if (!signature) return failf("unreadable signature: {}", signature.error().message());
  // Compared before any key is tried, so a signature made for something else gets its own message.
  // The comment is not yet proven here; that happens in verifies.
  if (signature->trusted_comment != expected_comment)
    return failf("signature is for {}, expected {}", quoted_text(signature->trusted_comment), quoted_text(expected_comment));
  for (const auto& text : trusted_keys) {
    auto key = decode_public_key(text);
    if (!key) continue;
    if (verifies(*signature, data, *key)) return {};
  }
  return fail("signature does not match a trusted key");
}

Result<std::string> public_key_from_file_base64(std::string_view file_base64) {
  auto file = decode_base64(file_base64);
  if (!file) return fail("the public key setting is not base64");
  // These lines are views into the decoded file, a local, so the result below is copied into a
  // string.
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix))
    return fail("the public key setting is not a minisign public-key file");
  // Decoded only as a check: the key is returned as text because verify_signature takes its keys
  // in that form.
  if (!decode_public_key(lines[1])) return fail("the public key setting holds no Ed25519 key");
  return std::string(lines[1]);
}

std::vector<std::string> updater_trusted_keys() {
  auto key = public_key_from_file_base64(build::updater_pubkey);
  // An unusable setting gives an empty list, with which verify_signature refuses every signature.
  if (!key) return {};
  return {std::move(*key)};
}

}  // namespace corvanta::orchestrator_update
