/*
 * Checks two functions that work on address text alone. navigation_verdict gets an address, the
 * application's own origin and whether the user made the move, and answers load, open_elsewhere or
 * refuse. without_query shortens an address for the log. The tests share no state and need no
 * order.
 */
#include <gtest/gtest.h>

#include "shell/navigation_policy.hpp"

namespace corvanta::shell {
namespace {

TEST(NavigationPolicy, OnlyOwnPagesLoadFollowedWebLinksGoElsewhereTheRestIsRefused) {
  struct Case {
    const char* url;
    bool gesture;
    Navigation verdict;
  } cases[] = {
      {"corvanta://localhost/", false, Navigation::load},
      {"corvanta://localhost/projects/42?tab=runs", false, Navigation::load},
      {"CORVANTA://LOCALHOST/settings", true, Navigation::load},
      {"about:blank", false, Navigation::load},
      {"https://docs.corvanta.example/guide?x=1", true, Navigation::open_elsewhere},
      {"http://elsewhere.example/", true, Navigation::open_elsewhere},
      // Not followed by the user: a script, a redirect, a frame.
      {"https://docs.corvanta.example/guide", false, Navigation::refuse},
      {"corvanta://localhost.evil.example/", true, Navigation::refuse},
      {"corvanta://evil/", true, Navigation::refuse},
      {"file:///etc/passwd", true, Navigation::refuse},
      {"data:text/html,<script>x</script>", true, Navigation::refuse},
      {"javascript:alert(1)", true, Navigation::refuse},
      {"corvanta-app://logged-in?code=abc", true, Navigation::refuse},
      {"https://user:pw@elsewhere.example/", true, Navigation::refuse},
      {"ftp://files.example/x", true, Navigation::refuse},
      {"", false, Navigation::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_verdict(c.url, "corvanta://localhost", c.gesture), c.verdict) << c.url;
  // A development build's own origin is the development server's.
  EXPECT_EQ(navigation_verdict("http://localhost:1420/projects", "http://localhost:1420", false), Navigation::load);
  // The port belongs to the origin, so 1421 does not match 1420.
  EXPECT_EQ(navigation_verdict("http://localhost:1421/", "http://localhost:1420", false), Navigation::refuse);
}

TEST(NavigationPolicy, LoggedAddressesLeaveOutQueryAndFragment) {
  EXPECT_EQ(without_query("corvanta-app://logged-in?code=abc&state=xyz"), "corvanta-app://logged-in");
  EXPECT_EQ(without_query("https://x.example/a/b#token=1"), "https://x.example/a/b");
  EXPECT_EQ(without_query("file:///etc/passwd"), "file:///etc/passwd");
  // Where no // follows the scheme, the remainder may be content or a personal address, so just
  // the scheme is kept.
  EXPECT_EQ(without_query("data:text/html,<script>steal()</script>"), "data:");
  EXPECT_EQ(without_query("mailto:someone@example.com"), "mailto:");
}

}  // namespace
}  // namespace corvanta::shell
