// The glob and URL patterns the scopes are written in.
#include <gtest/gtest.h>

#include "shell/grants/glob.hpp"
#include "shell/grants/url_pattern.hpp"

namespace corvanta::shell::grants {
namespace {

struct Match {
  std::string pattern;
  std::string text;
  bool matches;
};

TEST(Glob, MatchesComponentsAndDepths) {
  const std::vector<Match> cases = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main*", "main-2", true},
      {"m?in", "main", true},
      {"m?in", "mn", false},
      {"*", "", true},
      {"*/**", "/", true},
      {"*/**", "/etc/passwd", true},
      {"*/**", "/.hidden/.deeper", true},
      {"**/*", "/etc/passwd", true},
      {"**/*", "/.ssh", true},
      {"/a/*", "/a/b", true},
      {"/a/*", "/a/.b", true},       // wildcards match dot names
      {"/a/*", "/a/b/c", false},     // `*` stays within one component
      {"/a/*.json", "/a/x.json", true},
      {"/a/*.json", "/a/x.json.bak", false},
      {"/a/**", "/a", true},         // `**` also matches no component
      {"/a/**", "/a/b/c/d", true},
      {"/a/**", "/ab", false},
      {"/a/**/*", "/a", false},
      {"/a/**/*", "/a/b", true},
      {"/a/**/c", "/a/b/x/c", true},
      {"/a/**/c", "/a/b/x/c/d", false},
      {"/a/**/b/**/c", "/a/b/b/x/c", true},
      {"/a/**/b/**/c", "/a/x/c", false},
  };
  for (const auto& c : cases) {
    auto g = Glob::compile(c.pattern);
    ASSERT_TRUE(g.has_value()) << c.pattern << ": " << g.error().message();
    EXPECT_EQ(g->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

TEST(Glob, RefusesPatternsItCannotRead) {
  for (std::string bad : {"a**", "/x/**b/c", "[ab]", "{a,b}", "main]"}) {
    auto g = Glob::compile(bad);
    EXPECT_FALSE(g.has_value()) << bad;
    if (!g) {
      EXPECT_NE(g.error().message().find(bad), std::string::npos) << g.error().message();
    }
  }
}

TEST(Glob, FolderVariablesStandForTheirFolderLiterally) {
  PathVariables vars;
  vars.set("HOME", "/home/o*o/");
  vars.set("APPDATA", "/srv/[data]");
  vars.set("RELATIVE", "data");
  vars.set("ROOT", "/");
  const std::vector<Match> cases = {
      {"$HOME/.corvanta/**/*", "/home/o*o/.corvanta/cache/a.parquet", true},
      {"$HOME/.corvanta/**/*", "/home/oxo/.corvanta/cache/a.parquet", false},
      {"$HOME/.corvanta/**/*", "/home/o*o/.corvanta", false},
      {"$APPDATA", "/srv/[data]", true},
      {"$APPDATA", "/srv/d", false},
      {"$APPDATA/**", "/srv/[data]/x/y", true},
      {"$ROOT/x", "/x", true},
  };
  for (const auto& c : cases) {
    auto g = Glob::compile_path(c.pattern, vars);
    ASSERT_TRUE(g.has_value()) << c.pattern << ": " << g.error().message();
    EXPECT_EQ(g->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
  }
  EXPECT_EQ(Glob::compile_path("$NOWHERE/x", vars).error().message(),
            "invalid path pattern `$NOWHERE/x`: unknown variable `$NOWHERE`");
  EXPECT_FALSE(Glob::compile_path("$RELATIVE/x", vars).has_value());
  EXPECT_FALSE(Glob::compile_path("$HOME/a**", vars).has_value());
}

TEST(Glob, PathsAreMatchedInNormalForm) {
  EXPECT_EQ(normal_path("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(normal_path("/a/b/../../../etc"), "/etc");
  EXPECT_EQ(normal_path("//a//b"), "/a/b");
  EXPECT_EQ(normal_path("/"), "/");
  EXPECT_EQ(normal_path("a/b"), "");
  EXPECT_EQ(normal_path(""), "");
}

TEST(UrlPattern, MatchesTheFormsTheScopesUse) {
  const std::vector<Match> cases = {
      {"*", "https://example.com/", true},
      {"*", "mailto:a@b", true},
      {"*", "file:///etc/passwd", true},
      {"*", "no url", false},
      {"https://*", "https://example.com", true},
      {"https://*", "https://u:p@example.com:8443/a?b#c", true},
      {"https://*", "http://example.com/", false},
      {"https://*", "https:example.com", false},
      {"http://*", "http://localhost:29208/", true},
      {"mailto:*", "mailto:help@example.com", true},
      {"mailto:*", "MAILTO:help@example.com", true},
      {"mailto:*", "tel:+44", false},
      {"tel:*", "tel:+44", true},
      {"http://localhost:29207/*", "http://localhost:29207/health", true},
      {"http://localhost:29207/*", "http://localhost:29207", true},
      {"http://localhost:29207/*", "http://localhost:29207/a/b?c=d#e", true},
      {"http://localhost:29207/*", "http://user@localhost:29207/", true},
      {"http://localhost:29207/*", "http://localhost:29208/", false},
      {"http://localhost:29207/*", "http://localhost/", false},
      {"http://localhost:29207/*", "http://127.0.0.1:29207/", false},
      {"http://localhost:29207/*", "https://localhost:29207/", false},
      {"http://localhost:29207/*", "http://localhost:29207@evil.example/", false},
      {"http://localhost:29207/*", "http://localhost%3a29207.evil.example/", false},
      {"http://localhost:29207/*", "http://localhost:99999/", false},
      {"http://localhost:29207/*", "http://localhost:29207 /", false},
      {"http://localhost:80/*", "http://localhost/", true},  // the default port is no port
      {"https://*.example.com/api/*", "https://hub.example.com/api/x", true},
      {"https://*.example.com/api/*", "https://hub.example.com/web/x", false},
      {"https://[::1]:8/*", "https://[::1]:8/x", true},
  };
  for (const auto& c : cases) {
    auto p = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error().message();
    EXPECT_EQ(p->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
  }
  for (std::string bad : {"", "//x", "http://x/?q", "http://x:port/", "http://@/"})
    EXPECT_FALSE(UrlPattern::compile(bad).has_value()) << bad;
}

}  // namespace
}  // namespace corvanta::shell::grants
