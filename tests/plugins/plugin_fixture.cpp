/*
 * Builds a grant table for a test from its permission list by resolving it against the
 * application's real permission manifests, so that a test grant goes through the same resolution
 * as a shipped one.
 */
#include "plugin_fixture.hpp"

#include "shell/grants/capability_documents.hpp"

namespace corvanta::shell::plugins::testing {

grants::GrantTable PluginTest::test_grant(const nlohmann::json& permissions) {
  std::map<std::string, nlohmann::json> manifests;
  for (const auto& doc : grants::capability_documents()) {
    if (!doc.name.starts_with("permissions/")) continue;
    auto parsed = nlohmann::json::parse(doc.text);
    // The key is read before the document moves: `std::move` is only a cast here, and the map
    // moves the value inside `emplace`.
    manifests.emplace(parsed["name"].get<std::string>(), std::move(parsed));
  }
  nlohmann::json grant = {{"identifier", "test"}, {"windows", {"main"}}, {"webviews", nlohmann::json::array()},
                          {"local", true},        {"remote", nlohmann::json::array()}, {"permissions", permissions}};
  auto table = grants::resolve_grant(grant, manifests);
  if (!table) throw std::runtime_error(table.error().message());
  return std::move(*table);
}

}  // namespace corvanta::shell::plugins::testing
