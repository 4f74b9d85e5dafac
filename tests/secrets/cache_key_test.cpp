// HKDF-SHA256 against the test vectors of RFC 5869, and the shape of the cache key and key id
// derived from a master key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/cache_key.hpp"
#include "keys/jwk.hpp"
#include "keys/secret_storage.hpp"

namespace corvanta::keys {
namespace {

// Tests hkdf_sha256 on its own against published vectors, then the functions built on it:
// derive_cache_key, cache_key_text and cache_key_id. Small helpers build the byte inputs and turn
// results back into hex, so a mismatch prints as readable text. The cache-key test computes its
// expected value with hkdf_sha256 itself, so it relies on the vector test to show that HKDF is
// right.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Reads two digits a step, so "0b" becomes 11. The bound i + 1 < size drops an odd last digit
  // instead of reading past the end.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::vector<std::uint8_t> run(std::uint8_t first, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  // The cast would wrap after 0xff; the highest run used here, 80 bytes from 0xb0, ends exactly at
  // 0xff.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

SecretText key_text_of(std::uint8_t fill) {
  std::array<std::uint8_t, kKeyBytes> key{};
  key.fill(fill);
  return jwk_for_key(key);
}

TEST(Hkdf, MatchesTheVectorsOfRfc5869) {
  struct Vector {
    const char* name;
    std::vector<std::uint8_t> ikm, salt, info;
    std::size_t length;
    const char* okm;
  };
  const Vector vectors[] = {
      {"basic", std::vector<std::uint8_t>(22, 0x0b), from_hex("000102030405060708090a0b0c"),
       from_hex("f0f1f2f3f4f5f6f7f8f9"), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"longer inputs and outputs", run(0x00, 80), run(0x60, 80), run(0xb0, 80), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f0"
       "9b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      // No salt and no info: the salt is one hash length of zeros.
      {"no salt, no info", std::vector<std::uint8_t>(22, 0x0b), {}, {}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& v : vectors) {
    // The salt goes first here although the table lists ikm first; both are byte vectors, so a
    // swap would still compile.
    auto okm = hkdf_sha256(v.salt, v.ikm, v.info, v.length);
    ASSERT_TRUE(okm) << v.name << ": " << okm.error().message();
    EXPECT_EQ(hex_of(okm->span()), v.okm) << v.name;
  }
  // No salt is the same as 32 zero bytes of salt.
  const std::vector<std::uint8_t> zeros(32, 0), ikm(22, 0x0b);
  // Reuses the expected output of the third vector, which passed an empty salt.
  EXPECT_EQ(hex_of(hkdf_sha256(zeros, ikm, {}, 42)->span()), vectors[2].okm);

  EXPECT_FALSE(hkdf_sha256({}, ikm, {}, 0));
  // HKDF counts its blocks in one byte, so SHA-256 can give at most 255 * 32 = 8160 bytes; 8161 is
  // refused, as is a length of zero above.
  EXPECT_FALSE(hkdf_sha256({}, ikm, {}, 255 * 32 + 1));
}

TEST(CacheKey, IsTheHkdfOfTheMasterKeyUnderItsLabelAndKeepsItsShape) {
  const SecretText text = key_text_of(0x42);
  auto cache_key = derive_cache_key(text.view());
  ASSERT_TRUE(cache_key);
  ASSERT_EQ(cache_key->size(), kCacheKeyBytes);
  const std::vector<std::uint8_t> master(kKeyBytes, 0x42);
  const auto label = std::span(reinterpret_cast<const std::uint8_t*>(CACHE_KEY_LABEL.data()), CACHE_KEY_LABEL.size());
  // The label goes in as HKDF's info and the salt stays empty. Changing either would change every
  // derived cache key.
  EXPECT_TRUE(cache_key->equals(hkdf_sha256({}, master, label, 32)->span()));

  const SecretText shown = cache_key_text(cache_key->span());
  EXPECT_EQ(shown.size(), kCacheKeyTextLength);
  // Two digits a byte after the prefix: 32 bytes give 2 + 64 = 66 characters.
  EXPECT_EQ(shown.view(), "0x" + hex_of(cache_key->span()));

  auto id = cache_key_id(cache_key->span());
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), kCacheKeyIdTextLength);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);

  // The same master key gives the same values every time; another key gives others.
  EXPECT_TRUE(derive_cache_key(text.view())->equals(cache_key->span()));
  auto other = derive_cache_key(key_text_of(0x43).view());
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->equals(cache_key->span()));
  EXPECT_NE(*cache_key_id(other->span()), *id);
}

TEST(CacheKey, AMalformedKeyTextGivesNoCacheKey) {
  // Four ways to fail: no JSON, no k, a k of only 3 bytes ("AAAA"), and k given twice. The caller
  // sees the same failure for each.
  for (std::string_view text : {std::string_view("not json"), std::string_view(R"({"kty":"oct"})"),
                                std::string_view(R"({"k":"AAAA"})"), std::string_view(R"({"k":"abc","k":"abc"})")}) {
    auto derived = derive_cache_key(text);
    ASSERT_FALSE(derived) << text;
    EXPECT_EQ(derived.error(), KeyCopyFailure::item_malformed) << text;
  }
}

}  // namespace
}  // namespace corvanta::keys
