// A minisign signer of the tests' own over libsodium: key pairs made at test time, prehashed and
// legacy signatures with any trusted comment, and signature files whose trusted comment was
// changed after signing. It signs what the test update server publishes (manifests, feeds).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta::testing {

class MinisignKey {
 public:
  enum class Mode { Prehashed, Legacy };

  // A fresh Ed25519 key pair with a random key id.
  static MinisignKey generate();

  // The key line of the public-key file: base64 of "Ed", the key id and the public key (56
  // characters), as the update roads take trusted keys.
  std::string public_key() const;
  // The whole public-key file ("untrusted comment: minisign public key <ID>\n<key line>\n").
  std::string public_key_file() const;
  std::string key_id_hex() const;  // upper-case, as minisign writes it

  // A signature file over `data` with this trusted comment.
  std::string sign(std::string_view data, std::string_view trusted_comment, Mode mode = Mode::Prehashed) const;

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_{};
  std::array<std::uint8_t, 64> secret_{};
};

// The signature file with its trusted comment line replaced, the global signature left as it
// was (so it no longer covers the comment).
std::string with_trusted_comment(std::string_view signature_file, std::string_view trusted_comment);

std::string base64(std::string_view bytes);

}  // namespace corvanta::testing
