// The EHR records: reading an EHRToken and key pairs from JSON, and the key-pair set's round
// trip through the real keyring, where only a missing item or an empty text reads as "none".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "keys/ehr_records.hpp"
#include "secrets_fixture.hpp"

namespace corvanta::keys {
namespace {

using nlohmann::json;
using namespace std::chrono;

// Covers two JSON readers and the storage behind one of them. EHRToken is read through nlohmann's
// get and reports errors by throwing, while parse_key_pairs returns a result that carries a
// message. The KeyPairRecords tests then store and read whole sets through one keyring item,
// checking both the parsed set and the raw text of the item. A read has three answers to keep
// apart: a failure, no set, and a set that may be empty.
TEST(EhrToken, ReadsItsThreeFieldsFromAnObjectOrAnArray) {
  // A null accessToken and an absent refreshToken both read as none, and the unknown member is
  // ignored; only expiresAt is required.
  auto token = json::parse(R"({"accessToken":null,"expiresAt":"2026-12-27T10:30:00.25+02:00","extra":1})").get<EHRToken>();
  EXPECT_FALSE(token.access_token);
  EXPECT_FALSE(token.refresh_token);
  EXPECT_EQ(token.expires_at.offset, minutes(120));
  // The instant is in UTC: 10:30:00.25 at +02:00 is 08:30:00.25. The offset is kept beside it, so
  // the original local time can be rebuilt.
  EXPECT_EQ(token.expires_at.instant, sys_days(2026y / 12 / 27) + 8h + 30min + 250ms);

  // In the array form position decides: access token, refresh token, expiry.
  auto full = json::parse(R"(["at","rt","2026-01-01T00:00:00Z"])").get<EHRToken>();
  ASSERT_TRUE(full.access_token && full.refresh_token);
  EXPECT_EQ(full.access_token->view(), "at");
  EXPECT_EQ(full.refresh_token->view(), "rt");
  EXPECT_EQ(full.expires_at.offset, minutes(0));
}

TEST(EhrToken, RefusesWhatIsNoToken) {
  // All of these are valid JSON, so it is the conversion to EHRToken that throws, not the parser.
  const char* refused[] = {
      R"({"accessToken":"at"})",                                  // no expiry
      R"({"expiresAt":"2026-12-27"})",                             // a date without a time
      R"({"expiresAt":"2026-12-27T10:30:00"})",                    // no offset
      R"({"expiresAt":"2026-12-27T10:30+01:00"})",                 // no seconds
      R"({"expiresAt":"2026-02-30T10:30:00Z"})",                   // no such day
      R"({"expiresAt":"2026-12-27T24:00:00Z"})",
      R"({"expiresAt":"2026-12-27T10:30:00+24:00"})",
      R"({"expiresAt":"2026-12-27T10:30:00Z "})",
      R"({"expiresAt":1766831400})",
      R"({"accessToken":5,"expiresAt":"2026-12-27T10:30:00Z"})",
      R"(["at","2026-12-27T10:30:00Z"])",                          // an array of two
      R"(["at","rt","2026-12-27T10:30:00Z",null])",
      R"("2026-12-27T10:30:00Z")",
      "null",
  };
  for (const char* text : refused) EXPECT_ANY_THROW(json::parse(text).get<EHRToken>()) << text;
  // The first row above already shows that this text throws; here only the wording is checked.
  try {
    (void)json::parse(R"({"accessToken":"at"})").get<EHRToken>();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "missing field `expiresAt`");
  }
}

TEST(KeyPairs, AreReadFromObjectsOrArraysAndRefuseRepeatedFields) {
  // Pair "a" uses the object form with an unknown member, pair "b" the array form in the order
  // public key, private key, alg.
  auto set = parse_key_pairs(R"({"a":{"publicKey":{"kty":"EC","x":[1]},"privateKey":null,"alg":"ES384","note":1},)"
                             R"("b":[{"k":1},{"k":2},"RS384"]})");
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_EQ(set->pairs.size(), 2u);
  EXPECT_EQ(set->pairs.at("a").public_key, json::parse(R"({"kty":"EC","x":[1]})"));
  // A null private key counts as present and is kept as JSON null; leaving the member out is an
  // error, as the second row below shows.
  EXPECT_TRUE(set->pairs.at("a").private_key.is_null());
  EXPECT_EQ(set->pairs.at("b").alg, "RS384");

  struct Row {
    const char* text;
    const char* error;
  };
  // Errors inside a pair name that pair, except the repeated field, which is reported without it.
  const Row rows[] = {
      {R"({"a":{"publicKey":1,"privateKey":2,"alg":"x","alg":"y"}})", "duplicate field `alg`"},
      {R"({"a":{"publicKey":1,"alg":"x"}})", "key pair `a`: missing field `privateKey`"},
      {R"({"a":{"publicKey":1,"privateKey":2,"alg":3}})", "key pair `a`: invalid type for `alg`: a number, expected a string"},
      {R"({"a":[1,2]})", "key pair `a`: invalid length 2, expected struct SmartBackendJWKPair with 3 elements"},
      {R"([])", "invalid type: an array, expected a map"},
  };
  for (const auto& row : rows) {
    auto parsed = parse_key_pairs(row.text);
    ASSERT_FALSE(parsed) << row.text;
    EXPECT_EQ(parsed.error().message(), row.error) << row.text;
  }
  EXPECT_FALSE(parse_key_pairs("{not json"));
  // Nested objects may repeat their own members (the reader keeps one); only the record's are checked.
  EXPECT_TRUE(parse_key_pairs(R"({"a":{"publicKey":{"x":1,"x":2},"privateKey":2,"alg":"x"}})"));
}

class KeyPairRecords : public testing::SecretsTest {};

TEST_F(KeyPairRecords, RoundTripThroughTheKeyringAndReplaceTheWholeSet) {
  // The outer result tells whether the read worked, the inner optional whether there is a set.
  // Callers must check both before using the pairs.
  auto none = get_smart_backend_key_pairs();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(*none) << "no item yet";

  ASSERT_TRUE(store_smart_backend_key_pairs({}));
  auto empty = get_smart_backend_key_pairs();
  ASSERT_TRUE(empty && *empty) << "an empty set is a set, not none";
  EXPECT_TRUE((*empty)->pairs.empty());
  EXPECT_EQ(item_text(EHR_KEYPAIRS_ACCOUNT), "{}");

  SmartBackendKeyPairs set;
  // Nested objects, arrays and nulls are included because the keys are kept as free JSON and must
  // come back unchanged.
  set.pairs["epic"] = {json::parse(R"({"kty":"RSA","n":"abc","e":"AQAB","nested":{"z":[1,{"y":null}]}})"),
                       json::parse(R"({"kty":"RSA","d":"secret"})"), "RS384"};
  set.pairs["cerner"] = {json("public"), json(nullptr), "ES384"};
  ASSERT_TRUE(store_smart_backend_key_pairs(set));
  auto read = get_smart_backend_key_pairs();
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, set);
  // No name or value in the set contains a space, so a space in the stored text could only come
  // from formatting.
  EXPECT_EQ(item_text(EHR_KEYPAIRS_ACCOUNT)->find(' '), std::string::npos) << "written compactly";

  SmartBackendKeyPairs other;
  // Shares no name with the earlier set, so a merge would leave "epic" and "cerner" behind and the
  // comparison would fail.
  other.pairs["only"] = {json(1), json(2), "ES256"};
  ASSERT_TRUE(store_smart_backend_key_pairs(other));
  EXPECT_EQ(**get_smart_backend_key_pairs(), other) << "replaced, not merged";
}

TEST_F(KeyPairRecords, OnlyAMissingItemOrAnEmptyTextReadsAsNone) {
  put_item(EHR_KEYPAIRS_ACCOUNT, "");
  auto empty = get_smart_backend_key_pairs();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);

  put_item(EHR_KEYPAIRS_ACCOUNT, "[1,2]");
  auto malformed = get_smart_backend_key_pairs();
  ASSERT_FALSE(malformed);
  // The parser's own message follows a prefix that names the operation.
  EXPECT_EQ(malformed.error().message(),
            "Failed to deserialize smart backend key pairs: invalid type: an array, expected a map");
  EXPECT_EQ(item_text(EHR_KEYPAIRS_ACCOUNT), "[1,2]") << "the item is not changed";

  // A locked keyring is a failure, not "no pairs": a store after it would drop the real set.
  ASSERT_TRUE(store_smart_backend_key_pairs({}));
  // Locked only after the store above, since a locked keyring refuses writes too. The item now
  // holds a valid empty set, so the failure below comes from the lock and not from the text.
  ASSERT_TRUE(keychain_->lock_default_collection());
  auto locked = get_smart_backend_key_pairs();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "Failed to get smart backend key pairs from keychain: NoStorageAccess");
  auto refused = store_smart_backend_key_pairs({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Failed to store keys in keychain: NoStorageAccess");

  // With no credential store at all the read keeps its prefix, but the store call words its
  // failure differently than for the locked keyring above.
  corvanta::testing::ScopedCredentialStore no_store(nullptr);
  EXPECT_EQ(get_smart_backend_key_pairs().error().message(),
            "Failed to get smart backend key pairs from keychain: NoDefaultStore");
  EXPECT_EQ(store_smart_backend_key_pairs({}).error().message(),
            "Failed to store smart backend key pair in keychain: NoDefaultStore");
}

TEST_F(KeyPairRecords, DataThatIsNotUtf8IsAFailureNotNone) {
  // The byte 0xff cannot occur in UTF-8, so this secret cannot be read as text.
  const std::uint8_t bytes[] = {0xff, 0xfe};
  // Written through the entry as raw bytes, because the record's own store function writes only
  // JSON text.
  auto entry = keyring_store::Entry::make(SERVICE, EHR_KEYPAIRS_ACCOUNT);
  ASSERT_TRUE(entry && entry->set_secret(bytes));
  auto read = get_smart_backend_key_pairs();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "Failed to get smart backend key pairs from keychain: BadEncoding");
}

}  // namespace
}  // namespace corvanta::keys
