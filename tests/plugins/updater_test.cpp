// The application's own updates against the local update feed on a loopback server: which
// documents count as an update, the download's events and its signature check, and installing
// only what this run verified into a real installed layout.
#include <gtest/gtest.h>

#include <fstream>

#include "orchestrator/proxy.hpp"
#include "plugin_fixture.hpp"
#include "shell/plugins/updater.hpp"
#include "shell/plugins/updater_install.hpp"
#include "support/app_update_feed.hpp"
#include "support/forward_proxy.hpp"

namespace corvanta::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using corvanta::testing::AppUpdateFeed;
using corvanta::testing::app_update_layout;
using Variant = corvanta::testing::AppUpdateFeed::Variant;

// The cases below are chosen around this version: one patch level lower, equal, and higher in the
// minor or major number.
constexpr const char* kRunning = "15.44.25";
constexpr const char* kEvents = "updater:download:1";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Creates the parent folders, so a test can place a file in the cache before any download has made
// that folder.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Adds a small installed layout and an updater host pointed at a local feed. The text in
// `update-version.txt` is the marker that tells which version is in place, and `running_marker`
// reads it after each step.
class UpdaterTest : public testing::PluginTest {
 protected:
  // The base class is constructed first, so `root_` is ready when the install path is derived from
  // it.
  UpdaterTest() : install_dir_(root_ / "opt" / "corvanta") {
    write(install_dir_ / "corvanta", "#!/bin/sh\necho old\n");
    fs::permissions(install_dir_ / "corvanta", fs::perms(0755));
    write(install_dir_ / "resources" / "update-version.txt", "the running version\n");
  }

  // Returns a copy that a test may alter before passing it to `start_host`. Only the feed's own
  // key is accepted, and the install folder is the one in the temporary root.
  UpdaterSettings settings(const AppUpdateFeed& feed) const {
    UpdaterSettings s;
    s.endpoint = feed.endpoint();
    s.trusted_keys = {feed.trusted_key().public_key()};
    s.current_version = kRunning;
    s.install_dir = install_dir_;
    return s;
  }
  void start_host(UpdaterSettings s) { host({updater_plugin(std::move(s))}); }

  // The id of the update `check` answered (fails the test on none).
  std::uint64_t checked() {
    // A failed check is recorded without stopping the test, and 0 is returned because reading an
    // id from a null answer would throw.
    auto update = value("plugin:updater|check");
    EXPECT_TRUE(update.is_object()) << update.dump();
    return update.is_object() ? update["rid"].get<std::uint64_t>() : 0;
  }

  // Has to match the name the plugin gives its download: version 15.45.0 becomes
  // `app-update/corvanta-15.45.0-linux-x86_64.tar.gz` in the cache folder. If that scheme changes,
  // the checks that the file is absent would pass without proving anything.
  fs::path cached_archive(std::string_view version) const {
    return paths().cache / "app-update" / fmt::format("corvanta-{}-linux-x86_64.tar.gz", version);
  }
  std::string running_marker() const { return read(install_dir_ / "resources" / "update-version.txt"); }

  fs::path install_dir_;
};

TEST_F(UpdaterTest, CheckAnswersOnlyAVersionNewerThanTheRunningOne) {
  // The order is that of semantic versions. 16.0.0-rc.1 is newer than 15.44.25 because the major
  // number decides first, while 15.44.25-rc.9 is older because a pre-release comes before its
  // release.
  struct Case {
    const char* published;
    bool update;
  } cases[] = {{"15.45.0", true}, {"16.0.0-rc.1", true}, {"15.44.25", false}, {"15.44.24", false}, {"15.44.25-rc.9", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.published);
    AppUpdateFeed feed(app_update_layout(), c.published);
    start_host(settings(feed));
    auto answer = value("plugin:updater|check");
    // No update is a successful null and not a refusal; `value` would fail the test on a
    // rejection.
    if (!c.update) {
      EXPECT_TRUE(answer.is_null()) << answer.dump();
      continue;
    }
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    EXPECT_EQ(answer["version"], c.published);
    EXPECT_EQ(answer["currentVersion"], kRunning);
    EXPECT_EQ(answer["body"], std::string("What is new in ") + c.published);
    EXPECT_EQ(answer["date"], "2026-12-01T10:00:00Z");
    // The page gets the served document along with the picked fields, so the address in it must be
    // the one the feed published.
    EXPECT_EQ(answer["rawJson"]["platforms"]["linux-x86_64"]["url"],
              json::parse(feed.document())["platforms"]["linux-x86_64"]["url"]);
    EXPECT_TRUE(answer["rid"].is_number_unsigned());
  }
}

TEST_F(UpdaterTest, CheckRefusesAnUnusableDocumentWithItsReason) {
  AppUpdateFeed feed(app_update_layout(), "15.45.0");
  const auto good = json::parse(feed.document());
  // Works on a fresh copy of the good document each time, so a case differs from a valid one in a
  // single field and its error can have no other cause.
  auto changed = [&](auto change) {
    json doc = good;
    change(doc);
    return doc.dump();
  };
  // The last two cases separate a signature that is not base64 from one that is, but holds no
  // signature once decoded.
  struct Case {
    std::string document;
    const char* error;
  } cases[] = {
      {"<html>maintenance</html>", "the update document is not a JSON object"},
      {changed([](json& d) { d.erase("version"); }), "the update document has no version"},
      {changed([](json& d) { d["version"] = "next"; }), "the update document's version \"next\" is no version"},
      {changed([](json& d) { d.erase("platforms"); }), "the update document lists no platforms"},
      {changed([](json& d) { d["platforms"] = {{"darwin-aarch64", d["platforms"]["linux-x86_64"]}}; }),
       "the update document has no archive for linux-x86_64"},
      {changed([](json& d) { d["platforms"]["linux-x86_64"]["url"] = "file:///etc/passwd"; }),
       "the update's archive address \"file:///etc/passwd\" is no http(s) address"},
      {changed([](json& d) { d["platforms"]["linux-x86_64"]["signature"] = "not base64!"; }),
       "the update's signature is not base64"},
      {changed([](json& d) { d["platforms"]["linux-x86_64"]["signature"] = "aGVsbG8="; }),
       "the update's signature is unreadable"},
  };
  start_host(settings(feed));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    // The host and the endpoint stay the same while the served text changes, so each check has to
    // fetch the document again for its case to be seen.
    feed.serve_document(c.document);
    EXPECT_NE(refusal("plugin:updater|check").find(c.error), std::string::npos) << c.error;
  }
  // A server that answers with an error status.
  auto s = settings(feed);
  // Same server, but a path it does not serve: the status must be reported before the body is
  // taken for a document.
  s.endpoint = feed.server().url("/missing.json");
  start_host(s);
  EXPECT_EQ(refusal("plugin:updater|check"), "could not fetch the update document: 404 Not Found");
}

TEST_F(UpdaterTest, ADownloadReportsItsProgressAndTheVerifiedArchiveInstallsBesideTheOldVersion) {
  AppUpdateFeed feed(app_update_layout(), "15.45.0");
  start_host(settings(feed));
  const auto rid = checked();
  ASSERT_TRUE(value("plugin:updater|download", {{"rid", rid}, {"onEvent", kEvents}}).is_null());

  auto events = app_.payloads(kEvents);
  // Three is the least a download can send: one start, one piece of progress and one finish.
  // Stopping here also keeps `front` and `back` off an empty list.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), json({{"event", "Started"}, {"data", {{"contentLength", feed.archive().size()}}}}));
  EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
  std::uint64_t sum = 0;
  // Leaves out the first and last event. Writing `i + 1 < size` avoids subtracting from an
  // unsigned size. With five events the loop visits 1, 2 and 3.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  // Each event carries the length of its own chunk and not a running total: chunks of 60 and 40
  // bytes add up to an archive of 100.
  EXPECT_EQ(sum, feed.archive().size());
  EXPECT_EQ(read(cached_archive("15.45.0")), feed.archive());

  ASSERT_TRUE(value("plugin:updater|install", {{"rid", rid}}).is_null());
  EXPECT_EQ(running_marker(), "published by the local update feed\n");
  // The replaced version stays beside the new one with its own marker.
  EXPECT_EQ(read(previous_install_dir(install_dir_) / "resources" / "update-version.txt"), "the running version\n");
  // The mask leaves only the owner's execute bit, since the other bits may differ. Without that
  // bit the new program could not be started.
  EXPECT_EQ(fs::status(install_dir_ / "corvanta").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_FALSE(fs::exists(update_staging_dir(install_dir_)));
  // The archive goes once it is installed; the refusal at the end of this test relies on the
  // update no longer counting as downloaded.
  EXPECT_FALSE(fs::exists(cached_archive("15.45.0")));
  // The next restart runs the new program.
  auto restart = app_.try_state<RestartProgram>();
  ASSERT_TRUE(restart);
  // The path is the install folder's usual one, which after the swap holds the new program.
  EXPECT_EQ(restart->path.get(), install_dir_ / "corvanta");
  // Installed once: the same update is not installed a second time.
  EXPECT_EQ(refusal("plugin:updater|install", {{"rid", rid}}), "version 15.45.0 has not been downloaded and verified");
}

TEST_F(UpdaterTest, AnArchiveThatFailsItsCheckIsDeletedAndNothingIsInstalled) {
  // Both variants pass `checked`, because the document itself is well formed. The fault can only
  // come out when the downloaded bytes are held against the signature.
  for (auto variant : {Variant::wrong_key, Variant::tampered}) {
    SCOPED_TRACE(static_cast<int>(variant));
    AppUpdateFeed feed(app_update_layout(), "15.45.0", variant);
    start_host(settings(feed));
    const auto rid = checked();
    // `rfind` with position 0 looks only at the start, so a result of 0 means that the message
    // begins with this text; what follows it is left open.
    EXPECT_EQ(refusal("plugin:updater|download", {{"rid", rid}, {"onEvent", kEvents}}).rfind("the update's signature does not verify: ", 0), 0u);
    EXPECT_FALSE(fs::exists(cached_archive("15.45.0")));
    // A failed download must not leave the update marked as verified, so installing is refused
    // just as if nothing had been downloaded.
    EXPECT_EQ(refusal("plugin:updater|install", {{"rid", rid}}), "version 15.45.0 has not been downloaded and verified");
    EXPECT_EQ(running_marker(), "the running version\n");
    EXPECT_FALSE(fs::exists(previous_install_dir(install_dir_)));
  }
  // A signature of another version's archive does not pass for this one.
  AppUpdateFeed relabelled(app_update_layout(), "15.46.0");
  auto moved = json::parse(relabelled.document());
  // Key and archive bytes are both right here; only the signed comment names 15.45.0 while the
  // document offers 15.46.0. The refusal can therefore come only from comparing that comment,
  // which keeps an older signed archive from being offered under a newer number.
  moved["platforms"]["linux-x86_64"]["signature"] = corvanta::testing::base64(
      relabelled.trusted_key().sign(relabelled.archive(), "corvanta-app 15.45.0 linux-x86_64"));
  relabelled.serve_document(moved.dump());
  start_host(settings(relabelled));
  const auto rid = checked();
  EXPECT_NE(refusal("plugin:updater|download", {{"rid", rid}, {"onEvent", kEvents}}).find("expected \"corvanta-app 15.46.0 linux-x86_64\""),
            std::string::npos);
}

TEST_F(UpdaterTest, InstallTakesOnlyTheBytesVerifiedInThisRun) {
  AppUpdateFeed feed(app_update_layout(), "15.45.0");
  start_host(settings(feed));
  const auto rid = checked();
  EXPECT_EQ(refusal("plugin:updater|install", {{"rid", rid}}), "version 15.45.0 has not been downloaded and verified");
  // An archive left in the cache by someone else counts for nothing until downloaded.
  write(cached_archive("15.45.0"), feed.archive());
  // The cached bytes are the genuine ones and are still refused: what counts is a verification in
  // this run, not the presence of a file.
  EXPECT_EQ(refusal("plugin:updater|install", {{"rid", rid}}), "version 15.45.0 has not been downloaded and verified");

  ASSERT_TRUE(value("plugin:updater|download", {{"rid", rid}, {"onEvent", kEvents}}).is_null());
  // Changes the file after a successful download. The install must check the bytes it is about to
  // unpack and cannot rely on the earlier result.
  write(cached_archive("15.45.0"), feed.archive() + "appended");
  EXPECT_EQ(refusal("plugin:updater|install", {{"rid", rid}}).rfind("the update's signature does not verify: ", 0), 0u);
  EXPECT_EQ(running_marker(), "the running version\n");
  EXPECT_EQ(refusal("plugin:updater|install", {{"rid", 999}}), "no update under the id 999");
  // The id is valid, so the refusal is about the event name alone. The colons in `kEvents` are
  // accepted, whereas this name has a space and an exclamation mark.
  EXPECT_EQ(refusal("plugin:updater|download", {{"rid", rid}, {"onEvent", "bad name!"}}),
            "the event name \"bad name!\" is not allowed");
}

TEST_F(UpdaterTest, DownloadAndInstallInOneStep) {
  AppUpdateFeed feed(app_update_layout(), "15.45.0");
  start_host(settings(feed));
  const auto rid = checked();
  // A single command does both steps under the same id, with no install call after it. The events
  // are still sent, with `Finished` as the last.
  ASSERT_TRUE(value("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", kEvents}}).is_null());
  EXPECT_EQ(running_marker(), "published by the local update feed\n");
  EXPECT_EQ(app_.payloads(kEvents).back(), json({{"event", "Finished"}}));
}

TEST_F(UpdaterTest, CheckAndDownloadGoThroughTheUserProxy) {
  // The `.test` domain is reserved and has no public address, so the feed's host name is reachable
  // only through the proxy's own table. A request that went around the proxy would fail.
  corvanta::testing::ForwardProxy proxy(corvanta::testing::ForwardProxy::Options{.hosts = {{"updates.test", "127.0.0.1"}}});
  AppUpdateFeed feed(app_update_layout(), "15.45.0", Variant::good, "updates.test");
  auto config = std::make_shared<orchestrator::ManagedProxyConfig>();
  config->lock()->proxy_url = proxy.url();
  // The proxy settings are handed to the application before the host starts, so they are in place
  // when the updater makes its first request.
  app_.manage(config);
  start_host(settings(feed));
  const auto rid = checked();
  ASSERT_TRUE(value("plugin:updater|download", {{"rid", rid}, {"onEvent", kEvents}}).is_null());
  std::vector<std::string> targets;
  for (const auto& seen : proxy.seen()) targets.push_back(seen.target);
  // Exactly two requests: the document, then the archive. Both need checking, as a download that
  // ignored the proxy would otherwise go unnoticed.
  ASSERT_EQ(targets.size(), 2u);
  // For plain HTTP a proxy is sent the whole address and not just the path, so the target equals
  // the endpoint.
  EXPECT_EQ(targets[0], feed.endpoint());
  EXPECT_NE(targets[1].find("/corvanta-15.45.0-linux-x86_64.tar.gz"), std::string::npos);
}

TEST_F(UpdaterTest, ARunFromABuildTreeRefusesToInstall) {
  AppUpdateFeed feed(app_update_layout(), "15.45.0");
  auto s = settings(feed);
  write(root_ / "opt" / "CMakeCache.txt", "");
  // The cache file lies one level above the program's folder, so the search for a build tree has
  // to look at parent folders too.
  locate_installation(s, install_dir_ / "corvanta");
  ASSERT_TRUE(s.install_refusal);
  start_host(s);
  const auto rid = checked();
  // Checking and downloading still work in a build tree; only the step that would replace the
  // program is refused.
  ASSERT_TRUE(value("plugin:updater|download", {{"rid", rid}, {"onEvent", kEvents}}).is_null());
  EXPECT_EQ(refusal("plugin:updater|install", {{"rid", rid}}),
            fmt::format("this program runs from the build tree {} and does not replace itself", (root_ / "opt").string()));
  EXPECT_EQ(running_marker(), "the running version\n");

  fs::remove(root_ / "opt" / "CMakeCache.txt");
  // Run on the same settings object, so the refusal left from the first call has to be cleared.
  // Folder and name are both taken from the program's path: `opt/corvanta` and `corvanta`.
  locate_installation(s, install_dir_ / "corvanta");
  EXPECT_FALSE(s.install_refusal);
  EXPECT_EQ(s.install_dir, install_dir_);
  EXPECT_EQ(s.program_name, "corvanta");
}

TEST(UpdaterSettingsTest, TheConfigurationAndADevelopmentBuildsEnvironment) {
  const auto key = corvanta::testing::MinisignKey::generate();
  const auto other = corvanta::testing::MinisignKey::generate();
  const json section = {{"endpoints", {"https://downloads.example/releases.json"}},
                        {"pubkey", corvanta::testing::base64(key.public_key_file())}};
  // `std::less<>` lets `find` take the `string_view` of the lookup without building a string.
  std::map<std::string, std::string, std::less<>> env = {
      {"CORVANTA_UPDATER_ENDPOINT", "http://127.0.0.1:9/releases.json"},
      {"CORVANTA_UPDATER_PUBKEY", corvanta::testing::base64(other.public_key_file())}};
  // Stands in for the process environment, so the test neither reads nor changes the real one. It
  // refers to `env`, which must outlive the calls below.
  auto lookup = [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  // Both variables are set here as well and must be ignored. The two calls differ only in the
  // flag, so nothing else can explain the different results.
  auto release = updater_settings_of_run(section.dump(), "1.0.0", "/opt/corvanta/corvanta", false, lookup);
  EXPECT_EQ(release.endpoint, "https://downloads.example/releases.json");
  EXPECT_EQ(release.trusted_keys, std::vector<std::string>{key.public_key()});
  EXPECT_EQ(release.current_version, "1.0.0");
  auto development = updater_settings_of_run(section.dump(), "1.0.0", "/opt/corvanta/corvanta", true, lookup);
  EXPECT_EQ(development.endpoint, "http://127.0.0.1:9/releases.json");
  // The key from the environment replaces the configured one. Were it merely added, a development
  // build would accept updates signed with either.
  EXPECT_EQ(development.trusted_keys, std::vector<std::string>{other.public_key()});

  // The first case lacks both fields and yet names the endpoint, so that field is looked at before
  // the key. The others have one missing or unusable value each.
  struct Case {
    json section;
    const char* error;
  } cases[] = {
      {json::object(), "the updater settings name no endpoint"},
      {{{"endpoints", {"ftp://x/releases.json"}}, {"pubkey", section["pubkey"]}}, "is no http(s) address"},
      {{{"endpoints", section["endpoints"]}}, "the updater settings name no public key"},
      {{{"endpoints", section["endpoints"]}, {"pubkey", "bm90IGEga2V5"}}, "the updater's public key is unusable"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_updater_config(c.section);
    ASSERT_FALSE(parsed) << c.section.dump();
    EXPECT_NE(parsed.error().message().find(c.error), std::string::npos) << parsed.error().message();
  }
}

}  // namespace
}  // namespace corvanta::shell::plugins
