// The strict readers of key texts: URL-safe base64 with its one spelling of each byte string,
// and the JSON Web Key reader that takes `k` alone.
#include <gtest/gtest.h>

#include <string>

#include "keys/jwk.hpp"
#include "keys/secret_storage.hpp"

namespace corvanta::keys {
namespace {

std::string text_of(const SecretBytes& b) { return std::string(b.begin(), b.end()); }

SecretBytes counting_key() {
  SecretBytes key(kKeyBytes);
  for (std::size_t i = 0; i < kKeyBytes; ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

TEST(Base64Url, EncodesWithoutPaddingInTheUrlSafeAlphabet) {
  const std::string bytes = "\xfb\xff\xfe" "ab";
  auto encoded = base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(encoded.view(), "-__-YWI");
  EXPECT_EQ(base64url_encode({}).view(), "");
}

TEST(Base64Url, DecodesOnlyTheOneSpellingOfEachByteString) {
  struct Row {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Row rows[] = {
      {"", std::string()},
      {"YQ", std::string("a")},
      {"YQ==", std::string("a")},
      {"YWI", std::string("ab")},
      {"YWI=", std::string("ab")},
      {"YWJj", std::string("abc")},
      {"-__-", std::string("\xfb\xff\xfe")},
      // Padding that does not complete the last group, or where no group is open.
      {"YQ=", std::nullopt},
      {"YQ===", std::nullopt},
      {"YWI==", std::nullopt},
      {"YWJj=", std::nullopt},
      {"=", std::nullopt},
      {"Y=Q=", std::nullopt},
      // Unused low bits that are not zero: a second spelling of "a" and of "ab".
      {"YR", std::nullopt},
      {"YR==", std::nullopt},
      {"YWJ", std::nullopt},
      // No byte ends after one character of a group.
      {"Y", std::nullopt},
      {"YWJjZ", std::nullopt},
      // The standard alphabet's characters and blanks are not URL-safe base64.
      {"+/8", std::nullopt},
      {"YW I", std::nullopt},
      {" YWI", std::nullopt},
      {"YWI\n", std::nullopt},
  };
  for (const auto& row : rows) {
    auto decoded = base64url_decode(row.text);
    if (!row.bytes) {
      EXPECT_FALSE(decoded) << row.text;
      continue;
    }
    ASSERT_TRUE(decoded) << row.text;
    EXPECT_EQ(text_of(*decoded), *row.bytes) << row.text;
  }
}

TEST(DecodeK, TakesExactly32Bytes) {
  const SecretBytes key = counting_key();
  const SecretText k = base64url_encode(key.span());
  ASSERT_EQ(k.size(), 43u);
  auto decoded = decode_k(k.view());
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->equals(key.span()));

  // The padded spelling is the same key.
  std::string padded(k.view());
  padded += "=";
  auto from_padded = decode_k(padded);
  ASSERT_TRUE(from_padded);
  EXPECT_TRUE(from_padded->equals(key.span()));

  SecretBytes shorter(31), longer(33);
  EXPECT_FALSE(decode_k(base64url_encode(shorter.span()).view()));
  EXPECT_FALSE(decode_k(base64url_encode(longer.span()).view()));
}

TEST(ParseJwk, ReadsKOfTheProgramsOwnKeyText) {
  const SecretBytes key = counting_key();
  const SecretText text = jwk_for_key(std::span<const std::uint8_t, kKeyBytes>(key.data(), kKeyBytes));
  auto jwk = parse_jwk(text.view());
  ASSERT_TRUE(jwk) << jwk.error().message();
  EXPECT_EQ(jwk->k.view(), base64url_encode(key.span()).view());
}

TEST(ParseJwk, TakesAnyObjectWithATextKAndNothingElse) {
  struct Row {
    const char* text;
    std::optional<std::string> k;  // none: refused
  };
  const Row rows[] = {
      {R"({"k":"abc"})", "abc"},
      {R"( { "kty" : "oct", "k" : "abc", "alg": null, "n": -1.5e3, "x": [true, {"k": 1}] } )", "abc"},
      {R"({"k":"a\u0062\/c\"d"})", "ab/c\"d"},
      {R"({"k":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},
      // Other members may repeat; they are not read.
      {R"({"alg":"x","alg":"y","k":"abc"})", "abc"},
      // `k` twice, even with the same value, is refused.
      {R"({"k":"abc","k":"abc"})", std::nullopt},
      {R"({"k":"abc","kty":"oct","k":"xyz"})", std::nullopt},
      {R"({"k":5})", std::nullopt},
      {R"({"k":null})", std::nullopt},
      {R"({"k":["abc"]})", std::nullopt},
      {R"({"kty":"oct"})", std::nullopt},
      {R"({"K":"abc"})", std::nullopt},
      {R"(["k","abc"])", std::nullopt},
      {R"("abc")", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"({"k":"abc"} {})", std::nullopt},
      {R"({"k":"abc",})", std::nullopt},
      {R"({"k":"abc")", std::nullopt},
      {R"({"k":"ab)", std::nullopt},
      {R"({"k":"abc","x":01})", std::nullopt},
      {R"({"k":"abc","x":tru})", std::nullopt},
      {R"({"k":"a\qc"})", std::nullopt},
      {R"({"k":"\udc00"})", std::nullopt},
      {"{\"k\":\"a\tb\"}", std::nullopt},
      {"{\"k\":\"\xff\"}", std::nullopt},
  };
  for (const auto& row : rows) {
    auto jwk = parse_jwk(row.text);
    if (!row.k) {
      EXPECT_FALSE(jwk) << row.text;
      continue;
    }
    ASSERT_TRUE(jwk) << row.text << ": " << jwk.error().message();
    EXPECT_EQ(jwk->k.view(), *row.k) << row.text;
  }
}

TEST(ParseJwk, RefusesDeepNestingAndSaysWhyWithoutTheContent) {
  std::string deep = R"({"k":"abc","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_FALSE(parse_jwk(deep));

  auto twice = parse_jwk(R"({"k":"secret-one","k":"secret-two"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "the member k is given twice");
  EXPECT_EQ(twice.error().message().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace corvanta::keys
