// The one URL reader: what a check reads is what the transfer requests.
#include <gtest/gtest.h>

#include "base/url.hpp"
#include "shell/grants/url_pattern.hpp"

namespace corvanta {
namespace {

TEST(Url, ReadsAsLibcurlRequests) {
  struct Case {
    const char* text;
    const char* host;
    std::optional<std::uint16_t> port;
    const char* path;
    const char* origin;
  };
  const Case cases[] = {
      {"HTTP://LocalHost:1420/x?y#z", "localhost", 1420, "/x", "http://localhost:1420"},
      {"http://0x7f.1/", "127.0.0.1", std::nullopt, "/", "http://127.0.0.1"},         // IPv4 in its dotted form
      {"https://hub.example:443/api/../admin", "hub.example", std::nullopt, "/admin", "https://hub.example"},
      {"http://[::1]:8080/a/./b", "[::1]", 8080, "/a/b", "http://[::1]:8080"},
      {"corvanta://localhost", "localhost", std::nullopt, "/", "corvanta://localhost"},
      {"https://user:pw@host/", "host", std::nullopt, "/", ""},  // credentials: no origin
      {"http://%3128/", "0.0.0.128", std::nullopt, "/", "http://0.0.0.128"},  // the address libcurl connects to
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
    EXPECT_EQ(url->path(), c.path) << c.text;
    EXPECT_EQ(url->origin(), c.origin) << c.text;
    EXPECT_EQ(origin_of(c.text), c.origin) << c.text;
  }
}

// The URL is what its own text reads as: a query of nothing is no query.
TEST(Url, ReadsBackFromItsOwnText) {
  auto url = Url::parse("http://local-o:29/0?");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->query(), std::nullopt);
  EXPECT_EQ(url->text(), "http://local-o:29/0");
  auto again = Url::parse(url->text());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text(), url->text());
}

TEST(Url, RefusesWhatCouldBeReadTwoWays) {
  for (const char* text : {"", "localhost:8080", "1.2.3.4:8080", "http:host/x", "http://", "http://a b/",
                           "http://host\\@other/", "http://host/\x01", "http://[fe80::1%25eth0]/", "http://host:99999/",
                           "about:blank", "data:text/html,<p>x</p>"}) {
    EXPECT_FALSE(Url::parse(text)) << text;
    EXPECT_EQ(origin_of(text), "") << text;
  }
}

// A grant names hosts and paths as the transfer will see them: another spelling of a granted
// address is granted, and a path that leaves the granted folder is not.
TEST(Url, GrantPatternsMatchWhatTheTransferRequests) {
  auto loopback = shell::grants::UrlPattern::compile("http://127.0.0.1/*");
  ASSERT_TRUE(loopback);
  EXPECT_TRUE(loopback->matches("http://0x7f.0.0.1/x"));
  auto api = shell::grants::UrlPattern::compile("https://hub.example/api/*");
  ASSERT_TRUE(api);
  EXPECT_TRUE(api->matches("https://HUB.example:443/api/v1"));
  EXPECT_FALSE(api->matches("https://hub.example/api/../admin"));
  EXPECT_FALSE(api->matches("https://hub.example/api%2f..%2fadmin\\x"));
}

}  // namespace
}  // namespace corvanta
