#include <gtest/gtest.h>

#include <random>

#include "shell/asset_table.hpp"
#include "shell/embedded.hpp"

namespace corvanta::shell {
namespace {

const std::string wasm_bytes("\0asm\1\0\0\0", 8);

// A small front-end build: pages for routes, a script, a style sheet, media, and one entry whose
// stored bytes are no Brotli stream.
OwnedAssetTable& site() {
  static OwnedAssetTable table(
      {
          {"/index.html", "<!doctype html><title>Corvanta</title><div id=\"root\"></div>"},
          {"/404.html", "<title>404</title>"},
          {"/projects.html", "<title>projects</title>"},
          {"/projects/archived.html", "<title>archived</title>"},
          {"/projects/[projectID].html", "<title>project</title>"},
          {"/settings/index.html", "<title>settings folder</title>"},
          {"/_next/static/chunks/app-3f2a.js", "console.log('app')"},
          {"/_next/static/css/site.css", "body{}"},
          {"/_next/static/media/logo.2cd2.svg", "<svg/>"},
          {"/_next/static/media/zstd.3xx.wasm", wasm_bytes},
          {"/data/blob", std::string("\x01\x02\x03\x04", 4)},
          {"/data/picture", "\x89PNG\r\n\x1a\n....."},
          {"/bad-utf8.html", "caf\xC3 menu"},
      },
      {{"/broken.html", "this is not brotli"}});
  return table;
}

struct ServeCase {
  const char* path;
  const char* key;
  const char* content_type;
};

class ServeRules : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeRules, FindsTheFileOrTheStartPage) {
  const auto& c = GetParam();
  auto response = serve_asset(site().table(), c.path, "corvanta://localhost");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.key, c.key);
  EXPECT_EQ(response.content_type, c.content_type);
  EXPECT_EQ(response.body, *site().table().lookup(c.key));
  EXPECT_TRUE(response.headers.empty()) << "without a policy, no Content-Security-Policy header";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ServeRules,
    ::testing::Values(
        ServeCase{"/", "/index.html", "text/html"},
        ServeCase{"", "/index.html", "text/html"},
        ServeCase{"/index.html", "/index.html", "text/html"},
        ServeCase{"/index", "/index.html", "text/html"},
        ServeCase{"/projects", "/projects.html", "text/html"},
        ServeCase{"/projects/", "/projects.html", "text/html"},
        ServeCase{"/404", "/404.html", "text/html"},
        // Client-side routes and missing files, scripts included, get the start page.
        ServeCase{"/projects/42", "/index.html", "text/html"},
        ServeCase{"/_next/static/chunks/gone.js", "/index.html", "text/html"},
        ServeCase{"/settings", "/settings/index.html", "text/html"},
        // Percent-encoded characters of a page name.
        ServeCase{"/projects/%5BprojectID%5D", "/projects/[projectID].html", "text/html"},
        ServeCase{"/projects/%61rchived", "/projects/archived.html", "text/html"},
        // A stored entry that does not decode counts as missing.
        ServeCase{"/broken", "/index.html", "text/html"},
        ServeCase{"/_next/static/chunks/app-3f2a.js", "/_next/static/chunks/app-3f2a.js", "text/javascript"},
        ServeCase{"/_next/static/css/site.css", "/_next/static/css/site.css", "text/css"},
        ServeCase{"/_next/static/media/logo.2cd2.svg", "/_next/static/media/logo.2cd2.svg", "image/svg+xml"},
        ServeCase{"/_next/static/media/zstd.3xx.wasm", "/_next/static/media/zstd.3xx.wasm", "application/wasm"},
        ServeCase{"/data/picture", "/data/picture", "image/png"},
        ServeCase{"/data/blob", "/data/blob", "application/octet-stream"}));

TEST(ServeAsset, PagesAreReadAsUtf8WithInvalidBytesReplaced) {
  auto response = serve_asset(site().table(), "/bad-utf8", "corvanta://localhost");
  EXPECT_EQ(response.body, "caf\xEF\xBF\xBD menu");
}

TEST(ServeAsset, WithoutAStartPageTheRequestFailsWith500) {
  OwnedAssetTable table({{"/projects.html", "p"}}, {{"/index.html", "corrupt"}});
  auto response = serve_asset(table.table(), "/projects/42/", "corvanta://localhost");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.content_type, "text/plain");
  EXPECT_EQ(response.body, "asset not found: projects/42");
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.headers[0], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "corvanta://localhost"}));
}

TEST(ServeAsset, AConfiguredPolicyGoesWithEveryAnswer) {
  const std::string policy = "default-src 'self'; script-src 'self'";
  const std::pair<std::string, std::string> header{"Content-Security-Policy", policy};
  for (const char* path : {"/", "/projects/42", "/_next/static/chunks/app-3f2a.js", "/_next/static/media/logo.2cd2.svg"}) {
    auto response = serve_asset(site().table(), path, "corvanta://localhost", policy);
    EXPECT_EQ(response.headers, std::vector{header}) << path;
  }
  OwnedAssetTable broken({{"/projects.html", "p"}}, {{"/index.html", "corrupt"}});
  auto failed = serve_asset(broken.table(), "/x", "corvanta://localhost", policy);
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(std::ranges::find(failed.headers, header), failed.headers.end());
}

TEST(PercentDecode, DecodesEscapesAndReplacesWhatIsNoUtf8) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a%20b", "a b"},
      {"%5b%5D", "[]"},
      {"caf%C3%A9", "caf\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3", "\xEF\xBF\xBD"},             // a sequence cut short
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no character
      {"100%", "100%"},                    // a lone % stays
      {"%zz", "%zz"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
}

TEST(AssetTable, EveryKeyFindsItsOwnEntryAndNothingElseMatches) {
  std::vector<std::pair<std::string, std::string>> files;
  std::mt19937 random(7);
  for (int i = 0; i < 600; ++i) files.emplace_back("/chunks/" + std::to_string(random()) + ".js", std::to_string(i));
  auto expected = files;
  OwnedAssetTable table(std::move(files));
  for (const auto& [key, bytes] : expected) {
    auto found = table.table().lookup(key);
    ASSERT_TRUE(found) << key;
    EXPECT_EQ(*found, bytes);
  }
  EXPECT_FALSE(table.table().lookup("/chunks/none.js"));
  EXPECT_FALSE(table.table().lookup(""));
  EXPECT_FALSE(AssetTable().lookup("/index.html"));
}

TEST(Brotli, StreamsThatAreCutShortOrCarryTrailingBytesDoNotDecode) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 10007);
  auto packed = *brotli_compress(big);
  auto bytes = [](const std::string& s) {
    return std::span(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  EXPECT_EQ(brotli_decompress(bytes(packed)), big);
  EXPECT_FALSE(brotli_decompress(bytes(packed.substr(0, packed.size() / 2))));
  EXPECT_FALSE(brotli_decompress(bytes(packed + "x")));
  EXPECT_FALSE(brotli_decompress(bytes("")));
}

TEST(EmbeddedAssets, HoldTheBuiltStartPageAndEveryEntryDecodes) {
  auto table = embedded::assets();
  ASSERT_GT(table.size(), 0u);
  for (const auto& entry : table.entries()) EXPECT_TRUE(table.lookup(entry.key)) << entry.key;
  auto page = table.lookup("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<title>Corvanta</title>"), std::string::npos);
  EXPECT_NE(page->find("id=\"root\""), std::string::npos);
}

}  // namespace
}  // namespace corvanta::shell
