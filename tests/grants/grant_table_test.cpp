// The application's grant as resolved from app-config/capabilities: the data the web interface
// is admitted by. A wrong set membership, a lost scope or a reordered item shows here.
#include <gtest/gtest.h>

#include <optional>

#include "shell/grants/grant_table.hpp"

namespace corvanta::shell::grants {
namespace {

using nlohmann::json;

const GrantTable& table() {
  static const GrantTable t = [] {
    auto built = build_grant_table();
    if (!built) throw std::runtime_error(built.error().message());
    return std::move(*built);
  }();
  return t;
}

std::vector<std::optional<std::uint64_t>> scopes_of(std::string_view key) {
  std::vector<std::optional<std::uint64_t>> out;
  auto it = table().allowed.find(key);
  if (it != table().allowed.end())
    for (const auto& e : it->second) out.push_back(e.scope);
  return out;
}

std::vector<std::string> patterns(const std::vector<json>& values, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    EXPECT_EQ(v.size(), 1u) << v.dump();
    out.push_back(v.at(key).get<std::string>());
  }
  return out;
}

TEST(GrantTable, SizesOfTheResolvedGrant) {
  EXPECT_EQ(table().allowed.size(), 184u);
  EXPECT_EQ(table().allowed_entry_count(), 217u);
  EXPECT_TRUE(table().denied.empty());
  ASSERT_EQ(table().command_scopes.size(), 9u);
  EXPECT_EQ(table().command_scopes.begin()->first, 1u);
  EXPECT_EQ(table().command_scopes.rbegin()->first, 9u);
  ASSERT_EQ(table().global_scopes.size(), 2u);
  EXPECT_EQ(table().global_scopes.at("fs").allow.size(), 21u);
  EXPECT_EQ(table().global_scopes.at("opener").allow.size(), 4u);
}

TEST(GrantTable, EveryEntryIsForTheMainWindowOnLocalPages) {
  for (const auto& [key, entries] : table().allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    for (const auto& e : entries) {
      EXPECT_FALSE(e.remote.has_value()) << key;
      ASSERT_EQ(e.windows.size(), 1u) << key;
      EXPECT_EQ(e.windows[0].source(), "main") << key;
      EXPECT_TRUE(e.webviews.empty()) << key;
    }
  }
}

TEST(GrantTable, CommandsNamedBySeveralItemsHoldOneEntryEach) {
  using S = std::vector<std::optional<std::uint64_t>>;
  const std::optional<std::uint64_t> none;
  const std::vector<std::pair<std::string, S>> cases = {
      {"plugin:event|emit", {none, none}},
      {"plugin:event|unlisten", {none, none}},
      {"plugin:window|title", {none}},
      {"plugin:http|fetch", {none, 1}},
      {"plugin:http|fetch_send", {none}},
      {"plugin:opener|open_path", {2}},
      {"plugin:opener|open_url", {none, 3}},
      {"plugin:fs|mkdir", {none, none, 4}},
      {"plugin:fs|exists", {none, none, none, 5}},
      {"plugin:fs|read_file", {none, none, 6}},
      {"plugin:fs|read_text_file", {none, none, 7}},
      {"plugin:fs|read_dir", {none, none, none, 8}},
      {"plugin:fs|stat", {none, none, 9}},
      {"plugin:fs|fstat", {none, none}},
      {"plugin:fs|lstat", {none, none}},
      {"plugin:fs|open", {none, none}},
      {"plugin:fs|write", {none, none}},
      {"plugin:fs|read_text_file_lines", {none, none}},
      {"plugin:fs|read_text_file_lines_next", {none, none, none}},
      {"plugin:fs|write_text_file", {none}},
      {"plugin:fs|copy_file", {none}},
      {"plugin:os|hostname", {none}},
      {"plugin:process|restart", {none, none}},
      {"plugin:process|exit", {none}},
      {"plugin:shell|open", {none, none}},
      {"plugin:updater|download_and_install", {none, none}},
      {"plugin:store|get", {none}},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(scopes_of(key), expected) << key;
}

TEST(GrantTable, CommandScopesInTheirOrder) {
  const std::vector<std::vector<std::string>> expected = {
      {"https://*", "http://localhost:29207/*"},
      {"*/**"},
      {"*"},
      {"*/**"},
      {"*/**", "$HOME/.corvanta/**/*"},
      {"*/**", "$HOME/.corvanta/**/*"},
      {"**/*"},
      {"**/*"},
      {"**/*", "$HOME/.corvanta/**/*"},
  };
  for (std::uint64_t n = 1; n <= 9; ++n) {
    const auto& scope = table().command_scopes.at(n);
    EXPECT_TRUE(scope.deny.empty()) << n;
    EXPECT_EQ(patterns(scope.allow, n == 1 || n == 3 ? "url" : "path"), expected[n - 1]) << n;
  }
}

TEST(GrantTable, GlobalScopesInTheirOrder) {
  const std::vector<std::string> fs = {
      "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPLOCALDATA",
      "$APPLOCALDATA/**", "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG",
      "$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**",
      "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"};
  EXPECT_EQ(patterns(table().global_scopes.at("fs").allow, "path"), fs);
  EXPECT_TRUE(table().global_scopes.at("fs").deny.empty());
  EXPECT_EQ(patterns(table().global_scopes.at("opener").allow, "url"),
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(table().global_scopes.at("opener").deny.empty());
}

TEST(GrantTable, KeysPerPlugin) {
  std::map<std::string, std::size_t, std::less<>> per_plugin;
  for (const auto& [key, entries] : table().allowed) ++per_plugin[std::string(plugin_of(key))];
  const std::map<std::string, std::size_t, std::less<>> expected = {
      {"app", 8},     {"event", 4},        {"image", 5},   {"menu", 22},  {"path", 9},
      {"resources", 1}, {"tray", 16},      {"webview", 4}, {"window", 28}, {"autostart", 3},
      {"deep-link", 1}, {"dialog", 3},     {"fs", 25},     {"http", 5},   {"log", 1},
      {"notification", 17}, {"opener", 3}, {"os", 8},      {"process", 2}, {"shell", 1},
      {"store", 14},  {"updater", 4}};
  EXPECT_EQ(per_plugin, expected);
}

}  // namespace
}  // namespace corvanta::shell::grants
