/*
 * Converts EHR tokens and named SMART key pairs from JSON, and moves the key-pair set to and from
 * one keychain item. The JSON hooks return nothing, so they report a bad value by throwing;
 * parse_key_pairs catches that and turns it into a Result. Loading runs from the keychain through
 * parse_key_pairs to the hooks for the set and for each pair, and storing runs the other way. Each
 * reading hook finishes all its checks before it changes its target.
 */
#include "keys/ehr_records.hpp"

#include <array>
#include <set>
#include <stdexcept>
#include <vector>

#include "keys/keychain_access.hpp"
#include "keys/keyring_store.hpp"

namespace corvanta::keys {
namespace {

using nlohmann::json;

[[noreturn]] void refuse(std::string why) { throw std::invalid_argument(std::move(why)); }

// Names the JSON type for error texts, never the value, so that no token or key content gets into
// a message. The default case covers the signed, unsigned and floating number types.
std::string kind_of(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::binary: return "binary data";
    case json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

// The values of a record given as an object (by key; none for a missing key) or as an array of
// exactly N values (in field order).
template <std::size_t N>
struct Fields {
  // These point into the JSON value that was read, which must outlive them. A null pointer means a
  // missing key, whereas a JSON null is a valid pointer to a null value.
  std::array<const json*, N> values{};
};

template <std::size_t N>
Fields<N> fields_of(const json& j, const std::array<const char*, N>& keys, std::string_view record) {
  Fields<N> out;
  if (j.is_array()) {
    // The array form has no names to match, so the count must be exact: two values for an EHRToken
    // give "invalid length 2, expected struct EHRToken with 3 elements".
    if (j.size() != N)
      refuse(fmt::format("invalid length {}, expected {} with {} elements", j.size(), record, N));
    for (std::size_t i = 0; i < N; ++i) out.values[i] = &j[i];
    return out;
  }
  if (!j.is_object()) refuse(fmt::format("invalid type: {}, expected {}", kind_of(j), record));
  for (std::size_t i = 0; i < N; ++i) {
    auto it = j.find(keys[i]);
    out.values[i] = it == j.end() ? nullptr : &*it;
  }
  return out;
}

// Checks presence only. A JSON null passes, so a `publicKey` of null is accepted, while `alg` and
// `expiresAt` refuse it afterwards in text().
const json& required(const json* value, const char* key) {
  if (!value) refuse(fmt::format("missing field `{}`", key));
  return *value;
}

std::optional<SecretText> optional_text(const json* value, const char* key) {
  // Missing and null both become no value; an empty string stays a value.
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) refuse(fmt::format("invalid type for `{}`: {}, expected a string", key, kind_of(*value)));
  return SecretText(value->get_ref<const std::string&>());
}

std::string text(const json& value, const char* key) {
  if (!value.is_string()) refuse(fmt::format("invalid type for `{}`: {}, expected a string", key, kind_of(value)));
  return value.get<std::string>();
}

// A JSON library failure without the library's own prefix.
std::string json_failure(const json::exception& e) {
  std::string what = e.what();
  // For example, "[json.exception.type_error.302] type must be string" becomes "type must be
  // string".
  if (what.starts_with("[json.exception.")) what.erase(0, what.find("] ") + 2);
  return what;
}

std::string store_failure(std::string_view what, const keyring_store::StoreError& error) {
  return fmt::format("{}: {}", what, error.name());
}

}  // namespace

void from_json(const json& j, EHRToken& token) {
  static constexpr std::array<const char*, 3> keys{"accessToken", "refreshToken", "expiresAt"};
  auto f = fields_of(j, keys, "struct EHRToken");
  // All three fields are read into locals first, because any of them can throw and the token must
  // not be left half filled.
  auto access_token = optional_text(f.values[0], keys[0]);
  auto refresh_token = optional_text(f.values[1], keys[1]);
  auto when = parse_rfc3339(text(required(f.values[2], keys[2]), keys[2]));
  if (!when) refuse(fmt::format("`expiresAt`: {}", when.error().message()));
  token.access_token = std::move(access_token);
  token.refresh_token = std::move(refresh_token);
  token.expires_at = *when;
}

void from_json(const json& j, SmartBackendJWKPair& pair) {
  static constexpr std::array<const char*, 3> keys{"publicKey", "privateKey", "alg"};
  auto f = fields_of(j, keys, "struct SmartBackendJWKPair");
  // Filled aside and moved at the end, so a missing field leaves the caller's pair unchanged.
  SmartBackendJWKPair out;
  out.public_key = required(f.values[0], keys[0]);
  out.private_key = required(f.values[1], keys[1]);
  out.alg = text(required(f.values[2], keys[2]), keys[2]);
  pair = std::move(out);
}

void to_json(json& j, const SmartBackendJWKPair& pair) {
  j = json::object();
  j["publicKey"] = pair.public_key;
  j["privateKey"] = pair.private_key;
  j["alg"] = pair.alg;
}

void from_json(const json& j, SmartBackendKeyPairs& set) {
  if (!j.is_object()) refuse(fmt::format("invalid type: {}, expected a map", kind_of(j)));
  SmartBackendKeyPairs out;
  for (const auto& [name, value] : j.items()) {
    // Adds the pair's name to the reason, as in "key pair `main`: missing field `alg`". The base
    // exception type is caught because both refuse() and the JSON library can throw here.
    try {
      out.pairs.emplace(name, value.get<SmartBackendJWKPair>());
    } catch (const std::exception& e) {
      refuse(fmt::format("key pair `{}`: {}", name, e.what()));
    }
  }
  set = std::move(out);
}

void to_json(json& j, const SmartBackendKeyPairs& set) {
  // Starting from an object makes an empty set `{}`. Without this it would be written as null,
  // which the reading hook refuses.
  j = json::object();
  for (const auto& [name, pair] : set.pairs) j[name] = pair;
}

// Parses with a callback that watches for repeated record keys, then converts the document through
// the hooks. Syntax errors are reported first, then a repeated key, then a wrong shape.
Result<SmartBackendKeyPairs> parse_key_pairs(std::string_view text) {
  // Members of each pair record (depth 2) may not repeat; the parser itself keeps only one.
  std::vector<std::set<std::string>> open_objects;
  // Only the first repeat is kept for the message; parsing goes on to the end, so a syntax error
  // further on still takes precedence.
  std::optional<std::string> repeated;
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        // In `{"main": {"alg": ...}}` the name `main` arrives at depth 1 and `alg` at depth 2.
        // Members inside a key's own object are deeper, so an `alg` there does not count as a
        // repeat of the record's `alg`.
        if (depth == 2 && !open_objects.empty() && parsed.is_string()) {
          const auto& key = parsed.get_ref<const std::string&>();
          if ((key == "publicKey" || key == "privateKey" || key == "alg") && !open_objects.back().insert(key).second &&
              !repeated)
            repeated = key;
        }
        break;
      default: break;
    }
    // Returning false would drop the value from the document.
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& e) {
    return fail(json_failure(e));
  }
  if (repeated) return failf("duplicate field `{}`", *repeated);
  try {
    return doc.get<SmartBackendKeyPairs>();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<std::optional<SmartBackendKeyPairs>> get_smart_backend_key_pairs() {
  constexpr std::string_view unreadable = "Failed to get smart backend key pairs from keychain";
  auto entry = keyring_store::Entry::make(SERVICE, EHR_KEYPAIRS_ACCOUNT);
  if (!entry) return fail(store_failure(unreadable, entry.error()));
  auto stored = entry->get_password();
  if (!stored) {
    // Only this kind of error means that nothing was stored.
    if (stored.error().kind == keyring_store::ErrorKind::NoEntry) return std::optional<SmartBackendKeyPairs>();
    return fail(store_failure(unreadable, stored.error()));
  }
  // Empty text is handled before parsing, since it is not valid JSON. A stored `{}` is different:
  // it gives a set that has no pairs.
  if (stored->empty()) return std::optional<SmartBackendKeyPairs>();
  auto parsed = parse_key_pairs(stored->view());
  if (!parsed) return failf("Failed to deserialize smart backend key pairs: {}", parsed.error().message());
  return std::optional<SmartBackendKeyPairs>(std::move(*parsed));
}

Status store_smart_backend_key_pairs(const SmartBackendKeyPairs& keys) {
  auto entry = keyring_store::Entry::make(SERVICE, EHR_KEYPAIRS_ACCOUNT);
  if (!entry) return fail(store_failure("Failed to store smart backend key pair in keychain", entry.error()));
  SecretText compact;
  // Serializing comes before the keychain write, so a failure here, such as a string that is not
  // UTF-8, leaves the stored set untouched.
  try {
    const json doc = keys;
    compact = SecretText(doc.dump());
  } catch (const json::exception& e) {
    return failf("Failed to serialize keys: {}", json_failure(e));
  }
  if (auto set = entry->set_password(compact.view()); !set)
    return fail(store_failure("Failed to store keys in keychain", set.error()));
  return {};
}

}  // namespace corvanta::keys
