// Key-value stores: files in the application's data folder that survive the run, named only by
// plain file names.
#include <gtest/gtest.h>

#include "plugin_fixture.hpp"
#include "shell/plugins/store.hpp"

namespace corvanta::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PluginTest;
using corvanta::testing::read_text;
using corvanta::testing::write_text;

constexpr const char* kName = "auth0_64f1c2-settings.json";

class Stores : public PluginTest {
 protected:
  void SetUp() override { host({store_plugin()}); }
  // A null `options` leaves the key out of the arguments altogether, so the default case is tested
  // as a page that passes no options would send it. The answer is the store's id, which the other
  // commands take as `rid`.
  json load(const std::string& name = kName, json options = nullptr) {
    json args = {{"path", name}};
    if (!options.is_null()) args["options"] = options;
    return value("plugin:store|load", args);
  }
};

TEST_F(Stores, ValuesRoundTripThroughTheFileIntoTheNextRun) {
  auto rid = load();
  value("plugin:store|set", {{"rid", rid}, {"key", "global-primary-results-location"}, {"value", "/data/results"}});
  value("plugin:store|set", {{"rid", rid}, {"key", "layout"}, {"value", {{"sidebar", false}, {"width", 240}}}});
  // `get` answers a pair of value and found flag. The flag tells a missing key, `[null, false]`,
  // from one whose stored value is null.
  EXPECT_EQ(value("plugin:store|get", {{"rid", rid}, {"key", "layout"}}), json({{{"sidebar", false}, {"width", 240}}, true}));
  EXPECT_EQ(value("plugin:store|get", {{"rid", rid}, {"key", "missing"}}), json({nullptr, false}));
  EXPECT_EQ(value("plugin:store|load", {{"path", kName}}), rid);  // loaded once per run
  EXPECT_EQ(value("plugin:store|get_store", {{"path", kName}}), rid);
  // `get_store` only looks up what is loaded: an unknown name gives null and not a new store.
  EXPECT_EQ(value("plugin:store|get_store", {{"path", "other.json"}}), json());

  // Written after each change, as JSON in the data folder.
  auto file = paths().data / kName;
  // The file is read straight after the last call was answered, so a change has to be on disk by
  // the time `set` answers.
  EXPECT_EQ(json::parse(read_text(file))["global-primary-results-location"], "/data/results");

  // The next run reads it back.
  host({store_plugin()});
  // `host` replaced only the plugin host; the temporary root and its files stayed. Whatever is
  // found now must have come from the file.
  auto again = load();
  EXPECT_EQ(value("plugin:store|get", {{"rid", again}, {"key", "global-primary-results-location"}}),
            json({"/data/results", true}));
  // This order is both alphabetical and the order of insertion, so the check does not settle which
  // of the two a store follows.
  EXPECT_EQ(value("plugin:store|keys", {{"rid", again}}), json({"global-primary-results-location", "layout"}));
  EXPECT_EQ(value("plugin:store|length", {{"rid", again}}), 2);
  EXPECT_EQ(value("plugin:store|entries", {{"rid", again}})[0], json({"global-primary-results-location", "/data/results"}));

  EXPECT_EQ(value("plugin:store|delete", {{"rid", again}, {"key", "global-primary-results-location"}}), true);
  // The second delete finds nothing and answers false; it is not refused.
  EXPECT_EQ(value("plugin:store|delete", {{"rid", again}, {"key", "global-primary-results-location"}}), false);
  EXPECT_FALSE(json::parse(read_text(file)).contains("global-primary-results-location"));
}

TEST_F(Stores, DefaultsFillTheStoreAndResetReturnsToThem) {
  auto rid = load(kName, {{"defaults", {{"theme", "light"}}}});
  EXPECT_EQ(value("plugin:store|get", {{"rid", rid}, {"key", "theme"}}), json({"light", true}));
  value("plugin:store|set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}});
  value("plugin:store|set", {{"rid", rid}, {"key", "extra"}, {"value", 1}});
  // Two changes are undone at once: "theme" goes back from "dark" to "light", and "extra", which
  // has no default, disappears.
  value("plugin:store|reset", {{"rid", rid}});
  EXPECT_EQ(value("plugin:store|values", {{"rid", rid}}), json({"light"}));
  value("plugin:store|clear", {{"rid", rid}});
  // Unlike `reset`, `clear` drops the default values too, and the file then holds an empty object.
  EXPECT_EQ(value("plugin:store|length", {{"rid", rid}}), 0);
  EXPECT_EQ(json::parse(read_text(paths().data / kName)), json::object());
}

TEST_F(Stores, WithoutAutomaticSavingOnlySaveWrites) {
  auto rid = load(kName, {{"autoSave", false}});
  value("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  // The value exists only in memory until `save`.
  EXPECT_FALSE(fs::exists(paths().data / kName));
  value("plugin:store|save", {{"rid", rid}});
  EXPECT_EQ(json::parse(read_text(paths().data / kName)), json({{"a", 1}}));

  // Changes of the file from elsewhere come in with reload.
  write_text(paths().data / kName, R"({"a": 2})");
  // Memory still holds 1 and the file holds 2; `reload` lets the file win.
  value("plugin:store|reload", {{"rid", rid}});
  EXPECT_EQ(value("plugin:store|get", {{"rid", rid}, {"key", "a"}}), json({2, true}));
}

TEST_F(Stores, NamesThatAreNoPlainFileNameAreRefused) {
  write_text(root_ / "app/outside.json", R"({"keep": true})");
  // (A name with a control character is refused as every path argument is: plugin_paths_test.)
  const std::vector<std::string> names = {"../outside.json", "../../etc/passwd", "a/b.json", "/tmp/x.json", "..", ".", ""};
  // Seven names with two commands make fourteen refusals. `get_store` is included so that a mere
  // lookup follows the same naming rule as `load`.
  for (const auto& name : names) {
    for (const char* command : {"plugin:store|load", "plugin:store|get_store"}) {
      auto answer = call(command, {{"path", name}});
      // The replacing error handler keeps `dump` from throwing on a name that is not valid UTF-8,
      // which would hide the real failure.
      ASSERT_FALSE(answer) << command << " " << json(name).dump(-1, ' ', false, json::error_handler_t::replace);
      EXPECT_EQ(answer.error(), std::string("invalid args `path` for command `") + command +
                                    "`: a store is named by a plain file name, not a path");
    }
  }
  EXPECT_EQ(read_text(root_ / "app/outside.json"), R"({"keep": true})");
  // A name may begin with dots and hold the "_" that replaces a subject's "|".
  auto rid = load("..hidden-settings.json");
  value("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  EXPECT_TRUE(fs::exists(paths().data / "..hidden-settings.json"));
}

TEST_F(Stores, AFileThatIsNoStoreIsReportedAndLeftAsItIs) {
  write_text(paths().data / kName, "not json {");
  EXPECT_EQ(refusal("plugin:store|load", {{"path", kName}}),
            "Failed to read store " + (paths().data / kName).string() + ": the file holds no JSON object");
  // The refused load must not put an empty store in place of the file, as that would destroy
  // whatever the user had in it.
  EXPECT_EQ(read_text(paths().data / kName), "not json {");
  // The load above failed, so this host has given out no id that could match.
  EXPECT_EQ(refusal("plugin:store|get", {{"rid", 99}, {"key", "a"}}), "no store is loaded under the id 99");
}

TEST_F(Stores, AClosedStoreIsLoadedAfresh) {
  // Replaces the host from `SetUp`, because `close` belongs to the resources plugin and not to the
  // store plugin.
  host({store_plugin(), resources_plugin()});
  auto rid = load();
  value("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  value("plugin:resources|close", {{"rid", rid}});
  // The file is still on disk, yet the answer is null: only loaded stores count.
  EXPECT_EQ(value("plugin:store|get_store", {{"path", kName}}), json());
  auto again = load();
  // A new id keeps a page that still holds the old one from reaching the reopened store by
  // accident.
  EXPECT_NE(again, rid);
  EXPECT_EQ(value("plugin:store|get", {{"rid", again}, {"key", "a"}}), json({1, true}));
}

}  // namespace
}  // namespace corvanta::shell::plugins
