// Minisign signatures of what the update server publishes (manifests, the release feed). Only
// prehashed Ed25519 signatures are accepted: the signature is over the BLAKE2b-512 digest of the
// data, and the global signature binds the trusted comment to it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace corvanta::orchestrator_update {

struct MinisignSignature {
  enum class Algorithm { Legacy, Prehashed };  // "Ed" (over the raw data), "ED" (over its digest)

  Algorithm algorithm = Algorithm::Prehashed;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string untrusted_comment;
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over `signature` followed by the trusted comment
};

// Reads a minisign signature file: the untrusted comment line, the signature line, the trusted
// comment line and the global signature line.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks `data` against a signature file. The trusted comment must equal `expected_comment`
// byte for byte; then each trusted key (the 56 base64 characters of a minisign public key) is
// tried in order, a key that does not decode skipped, and the first one under which both the
// signature and the global signature verify ends the check. Errors:
//   "unreadable signature: <reason>"
//   "signature is for <comment quoted>, expected <expected quoted>"
//   "signature does not match a trusted key"
Status verify_signature(std::string_view data, std::string_view signature_text,
                        const std::vector<std::string>& trusted_keys, std::string_view expected_comment);

// The key line of a minisign public-key file given as the base64 of the whole file.
Result<std::string> public_key_from_file_base64(std::string_view file_base64);

// The keys the program trusts for updates: the key line of the build setting
// CORVANTA_UPDATER_PUBKEY (none when the setting does not hold a public-key file).
std::vector<std::string> updater_trusted_keys();

}  // namespace corvanta::orchestrator_update
