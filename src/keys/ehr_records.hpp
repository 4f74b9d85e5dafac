// The client's records for EHR servers that speak SMART on FHIR: the access-token record the
// web interface hands to the scheduler with a refresh request (`EHRToken`), and the key pairs
// of SMART backend-service authentication (`SmartBackendJWKPair`), kept as one named set in the
// keychain item `EHR::BACKEND::KEYPAIRS` through the default credential store.
//
// Both records are read from a JSON object (other keys are ignored, a missing required key is
// an error) or from a JSON array holding exactly the values in field order.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/rfc3339.hpp"
#include "base/result.hpp"
#include "base/secret_buffer.hpp"

namespace corvanta::keys {

// Read from JSON only; the client never writes it.
struct EHRToken {
  std::optional<SecretText> access_token;   // `accessToken`: text, null or missing
  std::optional<SecretText> refresh_token;  // `refreshToken`: text, null or missing
  OffsetDateTime expires_at;     // `expiresAt`: RFC 3339 with its offset, required
};
// Throws (std::invalid_argument) with the reason when the value is no EHRToken.
void from_json(const nlohmann::json& j, EHRToken& token);

struct SmartBackendJWKPair {
  nlohmann::json public_key;   // `publicKey`: any JSON value (a JSON Web Key as the caller gives it)
  nlohmann::json private_key;  // `privateKey`: any JSON value
  std::string alg;             // `alg`
  bool operator==(const SmartBackendJWKPair&) const = default;
};
void from_json(const nlohmann::json& j, SmartBackendJWKPair& pair);
void to_json(nlohmann::json& j, const SmartBackendJWKPair& pair);

// The stored set: a name for each pair. Read from a JSON object only.
struct SmartBackendKeyPairs {
  std::map<std::string, SmartBackendJWKPair> pairs;
  bool operator==(const SmartBackendKeyPairs&) const = default;
};
void from_json(const nlohmann::json& j, SmartBackendKeyPairs& set);
void to_json(nlohmann::json& j, const SmartBackendKeyPairs& set);

// Parses a stored set's text; a record key given twice is refused too.
Result<SmartBackendKeyPairs> parse_key_pairs(std::string_view text);

// Bodies of the native commands (blocking: the keychain is asked).
// The stored set, or none when there is no item or it holds the empty text. Any other read
// failure is refused: a locked keychain must not read as "no pairs", or the next store would
// replace the real set.
Result<std::optional<SmartBackendKeyPairs>> get_smart_backend_key_pairs();
// Replaces the stored set with `keys` (not merged).
Status store_smart_backend_key_pairs(const SmartBackendKeyPairs& keys);

}  // namespace corvanta::keys
