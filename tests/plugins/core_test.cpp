// The shell core's areas and the small plugins: events, paths, application information, the
// web interface's log lines, operating-system information, process control, launch at login
// and deep links.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/process_env.hpp"
#include "plugin_fixture.hpp"
#include "shell/plugins/app.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/deep_link.hpp"
#include "shell/plugins/event.hpp"
#include "shell/plugins/log.hpp"
#include "shell/plugins/os.hpp"
#include "shell/plugins/path.hpp"
#include "shell/plugins/process.hpp"

namespace corvanta::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PluginTest;
using corvanta::testing::read_text;

// Runs the plugins behind a host and talks to them as the page would, with commands of the form
// "plugin:name|command". Calls that should succeed go through value, which gives the JSON answer,
// and calls that should fail go through refusal, which gives the error text. Effects outside the
// answer are read from app_, from captured log records or from the file system. SetUp builds the
// host anew for each test, but within a test events, links and the autostart entry carry over from
// one call to the next.
class Core : public PluginTest {
 protected:
  // The tests below rely on these values: the four strings for app_plugin come back as name,
  // version, identifier and shell version, and the autostart identifier and program path turn up
  // in the entry's file name and text.
  void SetUp() override {
    host({event_plugin(), path_plugin(), app_plugin({"Corvanta", "15.44.25", "com.corvanta.desktop", "2.50.6"}),
          os_plugin(), process_plugin(), log_plugin(), deep_link_plugin({"corvanta-app"}),
          autostart_plugin(platform::XdgAutostart("com.corvanta.desktop", "Corvanta", "/opt/corvanta/Corvanta"))});
  }
};

TEST_F(Core, EventsGoToEveryWindowOrToTheNamedOne) {
  // Without a target the recorded window is empty, which stands for every window, and a missing
  // payload is recorded as JSON null.
  value("plugin:event|emit", {{"event", "logout"}});
  value("plugin:event|emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "proxyConfig"}, {"payload", {1, 2}}});
  auto events = app_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].window, "");
  EXPECT_EQ(events[0].event, "logout");
  EXPECT_EQ(events[0].payload, json());
  EXPECT_EQ(events[1].window, "main");
  EXPECT_EQ(events[1].payload, json({1, 2}));

  auto first = value("plugin:event|listen", {{"event", "deep-link://new-url"}, {"target", {{"kind", "Any"}}}, {"handler", 3}});
  // Only the difference between the two listener ids matters, not their values.
  EXPECT_NE(value("plugin:event|listen", {{"event", "logout"}}), first);
  for (const char* bad : {"", "two words", "semi;colon", "a|b"})
    EXPECT_EQ(refusal("plugin:event|emit", {{"event", bad}}),
              "invalid args `event` for command `plugin:event|emit`: Event name must include only alphanumeric "
              "characters, `-`, `/`, `:` and `_`.");
  // Still the two events from the start: neither the listeners nor the refused names added one.
  EXPECT_EQ(app_.events().size(), 2u);
}

TEST_F(Core, PathsOfTheApplicationsFoldersAndPathArithmetic) {
  EXPECT_EQ(value("plugin:path|resolve_directory", {{"directory", "$APPLOG"}}), paths().log.string());
  EXPECT_EQ(value("plugin:path|resolve_directory", {{"directory", "$APPLOCALDATA"}, {"path", "pod-config/u.json"}}),
            (paths().local_data / "pod-config/u.json").string());
  // The answer is normalized as well as joined, so the "./" in the middle disappears.
  EXPECT_EQ(value("plugin:path|resolve_directory", {{"directory", "$RESOURCE"}, {"path", "licences/./LICENSE"}}),
            (paths().resources / "licences/LICENSE").string());
  EXPECT_EQ(value("plugin:path|resolve_directory", {{"directory", "$HOME"}}), home_.string());
  EXPECT_EQ(refusal("plugin:path|resolve_directory", {{"directory", "Desktop"}}),
            "invalid args `directory` for command `plugin:path|resolve_directory`: unknown folder Desktop");

  // The command is the part after "plugin:path|". The answer is JSON because is_absolute gives a
  // boolean where the others give strings.
  struct Case {
    std::string command;
    json args;
    json answer;
  };
  // In the first row ".." takes back corvanta-results and the trailing slash is dropped, which
  // leaves /data/x/y. An empty result is written as ".". With resolve a later absolute path starts
  // over, so "a" is lost before "/b". An extension is the last dot's part only, and a leading dot
  // as in .hidden does not begin one.
  const std::vector<Case> cases = {
      {"join", {{"paths", {"/data", "corvanta-results", "../x", "y/"}}}, "/data/x/y"},
      {"join", {{"paths", json::array()}}, "."},
      {"normalize", {{"path", "a/./b/../c//"}}, "a/c"},
      {"normalize", {{"path", ""}}, "."},
      {"basename", {{"path", "/data/report.xlsx"}, {"ext", ".xlsx"}}, "report"},
      {"basename", {{"path", "/data/folder/"}}, "folder"},
      {"dirname", {{"path", "/data/report.xlsx"}}, "/data"},
      {"dirname", {{"path", "report.xlsx"}}, "."},
      {"dirname", {{"path", "/data"}}, "/"},
      {"extname", {{"path", "a/b.tar.gz"}}, ".gz"},
      {"extname", {{"path", "a/.hidden"}}, ""},
      {"is_absolute", {{"path", "/x"}}, true},
      {"is_absolute", {{"path", "x"}}, false},
      {"resolve", {{"paths", {"a", "/b", "c"}}}, "/b/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(value("plugin:path|" + c.command, c.args), c.answer) << c.command << c.args.dump();
}

TEST_F(Core, ApplicationAndSystemInformation) {
  EXPECT_EQ(value("plugin:app|name"), "Corvanta");
  EXPECT_EQ(value("plugin:app|version"), "15.44.25");
  EXPECT_EQ(value("plugin:app|identifier"), "com.corvanta.desktop");
  EXPECT_EQ(value("plugin:app|shell_version"), "2.50.6");
  // These three answers hold for a Linux build only.
  EXPECT_EQ(value("plugin:os|platform"), "linux");
  EXPECT_EQ(value("plugin:os|family"), "unix");
  EXPECT_EQ(value("plugin:os|exe_extension"), "");
  // Host name, version and architecture depend on the machine that runs the test, so it only asks
  // that they are not empty.
  EXPECT_FALSE(value("plugin:os|hostname").get<std::string>().empty());
  EXPECT_FALSE(value("plugin:os|version").get<std::string>().empty());
  EXPECT_FALSE(value("plugin:os|arch").get<std::string>().empty());

  struct Case {
    std::string posix;
    std::optional<std::string> tag;
  };
  // The encoding after "." and the modifier after "@" are cut off and "_" becomes "-", so
  // de_CH@euro gives de-CH. C, POSIX and an empty name stand for no language and give no tag.
  for (const auto& c : std::vector<Case>{{"en_US.UTF-8", "en-US"}, {"de_CH@euro", "de-CH"}, {"fr", "fr"}, {"C", std::nullopt},
                                         {"POSIX", std::nullopt}, {"", std::nullopt}})
    EXPECT_EQ(locale_tag(c.posix), c.tag) << c.posix;
  // The host is already running here, so the locale has to be read from the environment when the
  // command is called.
  process_env::set("LC_ALL", "pt_BR.UTF-8");
  EXPECT_EQ(value("plugin:os|locale"), "pt-BR");
}

TEST_F(Core, LogLinesOfThePageGoUnderTheWebviewTarget) {
  log::Capture capture;
  value("plugin:log|log", {{"level", 3}, {"message", "Datadog logger configured"}});
  value("plugin:log|log", {{"level", 5}, {"message", "Failed to set Proxy"}, {"location", "ProxyDialog"}});
  // Line breaks are taken out of the location, which turns it into "ab[INFO]"; otherwise a page
  // could begin what looks like a new line in the log.
  value("plugin:log|log", {{"level", 1}, {"message", "trace line"}, {"location", "a\nb\r[INFO]"}});
  std::vector<log::Record> records;
  // The capture may also hold records from other parts of the program, so only the page's targets
  // are counted.
  for (auto& r : capture.records())
    if (r.target.starts_with("webview")) records.push_back(r);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].target, "webview");
  EXPECT_EQ(records[0].level, log::Level::info);
  EXPECT_EQ(records[1].target, "webview::ProxyDialog");
  EXPECT_EQ(records[1].level, log::Level::error);
  EXPECT_EQ(records[2].target, "webview::ab[INFO]");
  EXPECT_EQ(records[2].level, log::Level::trace);
  // The numbers run from 1 to 5, so 6 is the first one past the end.
  EXPECT_EQ(refusal("plugin:log|log", {{"level", 6}, {"message", "x"}}),
            "invalid args `level` for command `plugin:log|log`: expected a level from 1 (trace) to 5 (error)");
}

TEST_F(Core, ExitAndRestartGoThroughTheApplication) {
  // The application object only records the restart and the exit code, so the test process carries
  // on.
  value("plugin:process|restart");
  EXPECT_EQ(app_.restarts(), 1);
  value("plugin:process|exit", {{"code", 3}});
  EXPECT_EQ(app_.exit_code(), 3);
}

TEST_F(Core, LaunchAtLoginIsTheUsersAutostartEntry) {
  // The file name is the identifier from SetUp plus ".desktop", hence the doubled ending.
  const auto entry = fs::path(process_env::get("XDG_CONFIG_HOME").value_or("")) / "autostart/com.corvanta.desktop.desktop";
  ASSERT_FALSE(entry.parent_path().empty());
  EXPECT_EQ(value("plugin:autostart|is_enabled"), false);
  value("plugin:autostart|enable");
  EXPECT_EQ(value("plugin:autostart|is_enabled"), true);
  EXPECT_NE(read_text(entry).find("/opt/corvanta/Corvanta"), std::string::npos);
  value("plugin:autostart|disable");
  EXPECT_EQ(value("plugin:autostart|is_enabled"), false);
  // Disabling removes the file itself instead of marking the entry as off.
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(Core, DeepLinksOfTheStartAndOfSecondLaunches) {
  EXPECT_EQ(value("plugin:deep-link|get_current"), json());
  log::Capture logs;
  // The last argument is false for the program's own start and true for a second launch. The
  // option beside the link is passed over.
  host_->launched({{"--verbose", "corvanta-app://logged-in?code=1&state=2"}, "/", false});
  // The log names the link without its query: a sign-in's code and state stay out of it.
  EXPECT_TRUE(logs.contains("deep link on a start: corvanta-app://logged-in"));
  EXPECT_FALSE(logs.contains("code=1"));
  // A fragment is cut from the logged link just as a query is.
  EXPECT_EQ(link_for_log("corvanta-app://logged-in/#code=1"), "corvanta-app://logged-in/");
  EXPECT_EQ(value("plugin:deep-link|get_current"), json({"corvanta-app://logged-in?code=1&state=2"}));
  EXPECT_TRUE(app_.payloads(new_deep_link_event).empty());  // the page asks for the start's links

  // A second launch without links changes nothing; one with a link hands it to the page.
  host_->launched({{}, "/", true});
  // The scheme matches in any letter case and the link is handed on as it was written, while the
  // https address is left out because its scheme is not registered.
  host_->launched({{"CORVANTA-APP://projects/42", "https://elsewhere.example/"}, "/tmp", true});
  EXPECT_EQ(app_.payloads(new_deep_link_event), std::vector<json>{json({"CORVANTA-APP://projects/42"})});
  // The new link takes the place of the one from the start; the two are not collected.
  EXPECT_EQ(value("plugin:deep-link|get_current"), json({"CORVANTA-APP://projects/42"}));

  // An empty scheme is dropped, and a configuration without the list gives no schemes.
  EXPECT_EQ(deep_link_schemes(R"({"desktop": {"schemes": ["corvanta-app", ""]}})"), std::vector<std::string>{"corvanta-app"});
  EXPECT_TRUE(deep_link_schemes("{}").empty());
  // Three near misses: no colon at all, a longer scheme that merely begins with the registered
  // one, and a scheme with nothing after the colon.
  EXPECT_TRUE(deep_links_in({"corvanta-app", "corvanta-apps://x", "corvanta-app:"}, {"corvanta-app"}).empty());
}

}  // namespace
}  // namespace corvanta::shell::plugins
