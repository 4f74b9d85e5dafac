// How a grant document and permission manifests become a grant table, on small fixtures: the
// parts of the resolution the application's own grant does not exercise (deny entries, remote
// pages, web-view patterns, deny scopes) and its failures.
#include <gtest/gtest.h>

#include "shell/grants/access_control.hpp"
#include "shell/grants/grant_table.hpp"

namespace corvanta::shell::grants {
namespace {

using nlohmann::json;

// The fixtures cover every shape a permission name can take here. `allow-read`, `deny-purge` and
// the like are not written out; they follow from the `commands` list. `notes-home` has a scope but
// no commands, `writer` has both, and `everything` nests the default inside a set. `loop-a` and
// `loop-b` exist only to name each other.
const std::map<std::string, json> kManifests = {
    {"core", json::parse(R"({"name": "core", "default": ["core:window:default"]})")},
    {"core:window", json::parse(R"({"name": "core:window", "commands": ["title", "close"],
                                    "default": ["allow-title"]})")},
    {"notes", json::parse(R"({
      "name": "notes",
      "commands": ["read", "write", "purge"],
      "default": ["allow-read", "notes-home"],
      "permissions": {
        "notes-home": {"scope": {"allow": [{"path": "$HOME/notes/**"}], "deny": [{"path": "$HOME/notes/secret/**"}]}},
        "writer": {"commands": {"allow": ["write"]}, "scope": {"allow": [{"path": "$HOME/drafts/**"}]}}
      },
      "sets": {
        "everything": ["default", "writer", "deny-purge"],
        "loop-a": ["loop-b"],
        "loop-b": ["loop-a"]
      }
    })")},
};

// `update` replaces whole top-level keys, so an `extra` holding `windows` drops the preset `main`
// instead of adding to it. A brace list of plain strings becomes a JSON array, which is why
// `{"core:default"}` can stand for a list of one permission.
json grant(json permissions, json extra = json::object()) {
  json g = {{"windows", {"main"}}, {"permissions", std::move(permissions)}};
  g.update(extra);
  return g;
}

// `notes:everything` expands to `allow-read`, `notes-home`, `writer` and `deny-purge`. The first
// and third allow commands, the last fills `denied`, and the scope of `notes-home` goes to the
// plugin as a whole because it names no command.
TEST(GrantResolution, SetsScopesAndDenials) {
  auto table = resolve_grant(grant({"core:default", "notes:everything"}), kManifests);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  EXPECT_EQ(table->allowed.size(), 3u);  // window|title, notes|read, notes|write
  ASSERT_TRUE(table->allowed.contains("plugin:window|title"));
  EXPECT_FALSE(table->allowed.contains("plugin:window|close"));
  // `writer` is the first permission that has both commands and a scope, so its scope gets number
  // 1. The scope of `notes-home` takes no number, since it is kept under `global_scopes`.
  EXPECT_EQ(table->allowed.at("plugin:notes|write").at(0).scope, 1u);
  EXPECT_EQ(table->denied.size(), 1u);
  EXPECT_TRUE(table->denied.contains("plugin:notes|purge"));
  EXPECT_EQ(table->global_scopes.at("notes").allow.size(), 1u);
  EXPECT_EQ(table->global_scopes.at("notes").deny.size(), 1u);

  AccessControl access(std::move(*table), [] {
    PathVariables v;
    v.set("HOME", "/home/ada");
    return v;
  }(), {"app://localhost"});
  const Caller main{"main", "main", "app://localhost/"};
  EXPECT_EQ(access.admit("plugin:notes|purge", main).error().message(), "Command plugin:notes|purge not allowed by ACL");

  // `allow-read` brings no scope of its own, so only the plugin's global scope decides: notes are
  // allowed, their secret folder is denied, and the drafts path belongs to `writer` alone.
  auto read = access.admit("plugin:notes|read", main);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(access.allows_path(*read, "/home/ada/notes/a.txt"));
  EXPECT_FALSE(access.allows_path(*read, "/home/ada/notes/secret/a.txt"));  // deny wins
  EXPECT_FALSE(access.allows_path(*read, "/home/ada/drafts/a.txt"));        // another command's scope

  auto write = access.admit("plugin:notes|write", main);
  ASSERT_TRUE(write.has_value());
  EXPECT_TRUE(access.allows_path(*write, "/home/ada/drafts/a.txt"));
  EXPECT_FALSE(access.allows_path(*write, "/home/ada/notes/secret/a.txt"));  // the global deny applies too
}

// An item may be an object that adds a scope to the permission it identifies. The first takes
// number 1. The second takes number 2, where its deny of `/b` joins the drafts path that `writer`
// already allows. The third is a bare name without a scope, so it takes no number.
TEST(GrantResolution, ItemScopesComeFirstAndTakeTheNextNumber) {
  auto table = resolve_grant(grant({json{{"identifier", "notes:allow-read"}, {"allow", {{{"path", "/a/**"}}}}},
                                    json{{"identifier", "notes:writer"}, {"deny", {{{"path", "/b"}}}}},
                                    "notes:allow-read"}),
                             kManifests);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  ASSERT_EQ(table->command_scopes.size(), 2u);
  EXPECT_EQ(table->command_scopes.at(1).allow, (std::vector<json>{{{"path", "/a/**"}}}));
  EXPECT_EQ(table->command_scopes.at(2).deny, (std::vector<json>{{{"path", "/b"}}}));
  EXPECT_EQ(table->command_scopes.at(2).allow, (std::vector<json>{{{"path", "$HOME/drafts/**"}}}));
  // Two items grant the same command, and both entries are kept in grant order: one tied to scope
  // 1, one with no scope.
  const auto& read = table->allowed.at("plugin:notes|read");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].scope, 1u);
  EXPECT_FALSE(read[1].scope.has_value());
}

TEST(GrantResolution, ContextsAndLabels) {
  auto table = resolve_grant(grant({"core:default"}, {{"windows", {"tool-*"}},
                                                      {"webviews", {"embedded"}},
                                                      {"local", false},
                                                      {"remote", {"https://*.corvanta.example/*"}}}),
                             kManifests);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  // No path is checked in this test, so the path variables can stay empty.
  AccessControl access(std::move(*table), {}, {"app://localhost"});
  const std::string key = "plugin:window|title";
  struct Case {
    Caller caller;
    bool admitted;
  };
  // A caller is written as window label, web-view label and page address. One matching label is
  // enough, but the page must match as well: the fourth row has a fitting window and still fails
  // because its host is outside the remote pattern.
  const std::vector<Case> cases = {
      {{"tool-1", "x", "https://hub.corvanta.example/page"}, true},
      {{"other", "embedded", "https://hub.corvanta.example/page"}, true},  // a web-view pattern suffices
      {{"other", "other", "https://hub.corvanta.example/page"}, false},
      {{"tool-1", "x", "https://evil.example/page"}, false},
      {{"tool-1", "x", "app://localhost/"}, false},  // this grant admits no local page
  };
  for (const auto& c : cases)
    EXPECT_EQ(access.admit(key, c.caller).has_value(), c.admitted)
        << c.caller.window << " " << c.caller.webview << " " << c.caller.page;
}

// Each case stops at a different step: finding the manifest, finding the permission, expanding a
// set, compiling a label pattern and compiling a page pattern. The last two messages put the field
// in front of the pattern's own error, so both halves are compared.
TEST(GrantResolution, Failures) {
  struct Case {
    json grant;
    std::string error;
  };
  const std::vector<Case> cases = {
      {grant({"nothing:default"}), "unknown permission manifest `nothing` (in `nothing:default`)"},
      {grant({"notes:allow-fly"}), "unknown permission `notes:allow-fly`"},
      {grant({"notes:loop-a"}), "permission set `notes:loop-a` contains itself"},
      {grant({"core:default"}, {{"windows", {"ma**in"}}}),
       "invalid window label pattern: invalid glob pattern `ma**in`: `**` must be a whole path component"},
      {grant({"core:default"}, {{"remote", {"no pattern"}}}), "invalid remote page pattern: invalid URL pattern `no pattern`: no scheme"},
  };
  for (const auto& c : cases) {
    auto table = resolve_grant(c.grant, kManifests);
    ASSERT_FALSE(table.has_value()) << c.grant.dump();
    EXPECT_EQ(table.error().message(), c.error);
  }
  // `grant()` always writes `permissions`, so the document without that key is built by hand. Only
  // the start of the message is compared, leaving the detail after the colon free.
  auto malformed = resolve_grant(json{{"windows", {"main"}}}, kManifests);
  ASSERT_FALSE(malformed.has_value());
  EXPECT_TRUE(malformed.error().message().starts_with("malformed access-control grant:")) << malformed.error().message();
}

TEST(GrantResolution, UnreadableDenyValueDeniesEverything) {
  GrantTable table;
  table.allowed["plugin:notes|read"].push_back(GrantEntry{std::nullopt, {*Glob::compile("main")}, {}, 1});
  table.command_scopes[1] = Scope{{{{"path", "/**"}}}, {{{"path", "$UNKNOWN/x"}}}};
  AccessControl access(std::move(table), {}, {"app://localhost"});
  auto read = access.admit("plugin:notes|read", {"main", "main", "app://localhost/"});
  // Admission still succeeds, because the scope's paths matter only once `allows_path` is asked.
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(access.allows_path(*read, "/anything"));
}

}  // namespace
}  // namespace corvanta::shell::grants
