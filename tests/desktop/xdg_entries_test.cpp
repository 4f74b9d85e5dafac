// The XDG autostart entry and the URL-scheme handler entry, written into a temporary HOME and
// read back by GLib's own launcher and MIME lookup (`gio`), as a desktop session would.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "platform/xdg_autostart.hpp"
#include "platform/xdg_desktop_entry.hpp"
#include "support/temp_dir.hpp"
#include "temp_home.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::TempHome;
using testing::write_text;

// Checks the desktop files in two ways: by comparing their text, and by letting gio launch them.
// The platform functions run in this process and find their folders through the environment that
// TempHome has changed, while gio runs in a child shell given the same HOME. For a launch,
// recorder makes a script that stands in for the application, and wait_for_file picks up the path
// and arguments it noted. This id gives the entry its file name, so the expected paths below
// repeat it with ".desktop" added.
constexpr const char* kId = "ai.corvanta.test";

// A temporary HOME with no XDG overrides, restored afterwards.
class XdgHome : public ::testing::Test {
 protected:
  // Runs a shell command with this HOME and no reachable session bus (so GLib starts none).
  struct Run {
    // The wait status from pclose, where 0 means the command exited with 0; -1 if the pipe could
    // not be opened.
    int status;
    std::string output;
  };
  // The command is pasted into a shell line behind env, so it must be a single simple command, and
  // callers quote their own paths. Error output is merged into the result, which lets a failed
  // launch explain itself in the test message.
  Run run(const std::string& command) const {
    std::string full = "env HOME='" + home_.path().string() +
                       "' DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus " + command + " 2>&1";
    FILE* p = ::popen(full.c_str(), "r");
    std::string out;
    char buf[4096];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    // pclose waits for the command to end, so the output is read to its end first; a child facing
    // a full pipe would otherwise block.
    int status = p ? ::pclose(p) : -1;
    return {status, out};
  }

  // A program that writes its own path and arguments, one a line, to `marker`.
  fs::path recorder(const fs::path& path, const fs::path& marker) const {
    // printf repeats its format for each argument, so the program path and every argument get
    // their own line. An argument split in two would show up as an extra line.
    write_text(path, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + marker.string() + "'\n");
    fs::permissions(path, static_cast<fs::perms>(0755));
    return path;
  }

  // Polls for up to 500 times 10 ms, about five seconds, since a launched program runs on its own
  // and may start after gio has returned. A missing file gives a text that makes the failed
  // comparison readable.
  static std::string wait_for_file(const fs::path& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path) ? read_text(path) : std::string("(never written)");
  }

  static bool have_gio() { return ::system("command -v gio >/dev/null 2>&1") == 0; }

  // GoogleTest builds a new fixture for each test, so entries written by one are not seen by the
  // next. Its destructor also undoes the XDG variables that a test sets itself.
  TempHome home_;
  TempDir work_;
};

TEST_F(XdgHome, BaseFoldersFollowTheXdgVariablesAndIgnoreRelativeOnes) {
  EXPECT_EQ(platform::xdg::config_home(), home_.path() / ".config");
  EXPECT_EQ(platform::xdg::data_home(), home_.path() / ".local/share");
  // The same functions are asked again in the same process, so a folder remembered from the first
  // call would fail here.
  process_env::set("XDG_CONFIG_HOME", work_.path().string() + "/cfg");
  process_env::set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(platform::xdg::config_home(), work_.path() / "cfg");
  EXPECT_EQ(platform::xdg::data_home(), home_.path() / ".local/share");
  platform::XdgAutostart autostart(kId, "Corvanta", "/usr/bin/corvanta");
  EXPECT_EQ(autostart.entry_path(), work_.path() / "cfg/autostart/ai.corvanta.test.desktop");
}

TEST_F(XdgHome, AutostartEntryIsWrittenReadAndRemoved) {
  platform::XdgAutostart autostart(kId, "Corvanta", "/opt/corvanta/bin/corvanta");
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  auto path = home_.path() / ".config/autostart/ai.corvanta.test.desktop";
  // The full text is compared, so the order of the keys and the final newline count too. The
  // autostart folder did not exist before enable.
  EXPECT_EQ(read_text(path),
            "[Desktop Entry]\nType=Application\nVersion=1.5\nName=Corvanta\nExec=/opt/corvanta/bin/corvanta\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(autostart.is_enabled());

  // A session hides an entry the user switched off with Hidden=true.
  write_text(path, read_text(path) + "Hidden=true\n");
  EXPECT_FALSE(autostart.is_enabled());

  // Disabling deletes the file along with its Hidden line, rather than editing the entry.
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(autostart.disable()) << "removing a missing entry is not a failure";
}

TEST_F(XdgHome, AutostartFailureNamesTheFileAndWritesNothing) {
  // A plain file in the folder's place makes the write fail even for root, whom permission bits
  // would not stop.
  write_text(home_.path() / ".config/autostart", "a file where the folder belongs");
  platform::XdgAutostart autostart(kId, "Corvanta", "/usr/bin/corvanta");
  auto enabled = autostart.enable();
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().message().find(".config/autostart/ai.corvanta.test.desktop"), std::string::npos)
      << enabled.error().message();
  EXPECT_FALSE(autostart.is_enabled());
}

TEST_F(XdgHome, ControlCharactersCannotBeCarriedAndPercentIsDoubled) {
  // GLib refuses to load an entry whose program path holds a percent sign at all, so this one
  // is checked on the text: the format writes a literal percent twice.
  EXPECT_EQ(platform::xdg::exec_argument("/opt/50%/run").value(), "/opt/50%%/run");
  // Exec is a single line, so a newline in the path would end the value early and turn the rest
  // into another line of the entry.
  EXPECT_FALSE(platform::xdg::exec_argument("/opt/a\nb"));
  EXPECT_FALSE(platform::XdgAutostart(kId, "Corvanta", "/opt/a\tb").enable());
  // Not even the folder is there, so the path has to be checked before anything is created.
  EXPECT_FALSE(fs::exists(home_.path() / ".config/autostart"));
}

// Executable paths that a naive Exec line would break; GLib's launcher must run each as it is.
TEST_F(XdgHome, LauncherRunsTheAutostartEntryForAwkwardPaths) {
  if (!have_gio()) GTEST_SKIP() << "gio is not installed";
  for (std::string folder : {"plain", "with space", "dollar$HOME", "quote\"d", "back\\slash",
                             "single'quote", "semi;colon&amp"}) {
    SCOPED_TRACE(folder);
    auto marker = work_.path() / "marker";
    // Without this, wait_for_file would find the marker of the previous folder and return at once.
    fs::remove(marker);
    auto exe = recorder(work_.path() / folder / "corvanta", marker);
    // The id stays the same, so each pass also overwrites the entry of the one before.
    platform::XdgAutostart autostart(kId, "Corvanta", exe);
    ASSERT_TRUE(autostart.enable());
    auto launched = run("gio launch '" + autostart.entry_path().string() + "'");
    ASSERT_EQ(launched.status, 0) << launched.output;
    // One line and nothing more means the path arrived whole and without arguments. Unquoted,
    // "with space" would name a program ending in "/with" and pass it "space/corvanta".
    EXPECT_EQ(wait_for_file(marker), exe.string() + "\n");
  }
}

TEST_F(XdgHome, SchemeHandlerReceivesTheLinkAndIsTheDefault) {
  if (!have_gio()) GTEST_SKIP() << "gio is not installed";
  auto marker = work_.path() / "marker";
  // The space in the folder name puts the quoting of the handler's Exec line to the test as well.
  auto exe = recorder(work_.path() / "my apps" / "corvanta", marker);
  ASSERT_TRUE(platform::xdg::register_schemes({kId, "Corvanta", exe, {"corvanta-app"}}));

  auto entry = home_.path() / ".local/share/applications/ai.corvanta.test.desktop";
  // The newlines on both sides make this match a complete line, not part of a longer one.
  EXPECT_NE(read_text(entry).find("\nMimeType=x-scheme-handler/corvanta-app;\n"), std::string::npos);

  auto mime = run("gio mime x-scheme-handler/corvanta-app");
  EXPECT_NE(mime.output.find("Default application for “x-scheme-handler/corvanta-app”: ai.corvanta.test.desktop"),
            std::string::npos)
      << mime.output;

  const std::string link = "corvanta-app://logged-in?code=a%20b&state=x y";
  auto launched = run("gio launch '" + entry.string() + "' '" + link + "'");
  ASSERT_EQ(launched.status, 0) << launched.output;
  auto got = wait_for_file(marker);
  // The first line is the program's own path. If the marker was not written there is no newline,
  // and the whole fallback text is compared and shown.
  EXPECT_EQ(got.substr(0, got.find('\n')), exe.string());
  EXPECT_NE(got.find("corvanta-app://logged-in?code="), std::string::npos) << got;
}

TEST_F(XdgHome, MimeappsListKeepsEverythingElse) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // The default is a single name that gets replaced, even when written with spaces around the
  // equals sign. The added list is ordered, so "old.desktop;ours.desktop;" becomes
  // "ours.desktop;old.desktop;", with our entry moved to the front and not repeated. A missing key
  // goes after the last entry of its group, before the blank line.
  const std::vector<Case> cases = {
      {"empty file", "",
       "[Default Applications]\nx-scheme-handler/corvanta-app=ours.desktop\n\n"
       "[Added Associations]\nx-scheme-handler/corvanta-app=ours.desktop;\n"},
      {"another handler and other types",
       "# mine\n[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/corvanta-app = old.desktop\n\n"
       "[Added Associations]\nx-scheme-handler/corvanta-app=old.desktop;ours.desktop;\n",
       "# mine\n[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/corvanta-app=ours.desktop\n\n"
       "[Added Associations]\nx-scheme-handler/corvanta-app=ours.desktop;old.desktop;\n"},
      {"groups without our key, trailing blank line",
       "[Added Associations]\nimage/png=gimp.desktop;\n\n[Default Applications]\nimage/png=eog.desktop\n\n",
       "[Added Associations]\nimage/png=gimp.desktop;\nx-scheme-handler/corvanta-app=ours.desktop;\n\n"
       "[Default Applications]\nimage/png=eog.desktop\nx-scheme-handler/corvanta-app=ours.desktop\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto once = platform::xdg::updated_mimeapps_list(c.before, {"x-scheme-handler/corvanta-app"}, "ours.desktop");
    EXPECT_EQ(once, c.after);
    EXPECT_EQ(platform::xdg::updated_mimeapps_list(once, {"x-scheme-handler/corvanta-app"}, "ours.desktop"), once)
        << "a second registration changes nothing";
  }
}

TEST_F(XdgHome, SymlinkedMimeappsListIsUpdatedWhereItPoints) {
  auto real = work_.path() / "dotfiles/mimeapps.list";
  write_text(real, "[Default Applications]\ntext/html=firefox.desktop\n");
  // Creating a symlink does not create its parent folder.
  fs::create_directories(home_.path() / ".config");
  fs::create_symlink(real, home_.path() / ".config/mimeapps.list");
  ASSERT_TRUE(platform::xdg::register_schemes({kId, "Corvanta", "/usr/bin/corvanta", {"corvanta-app"}}));
  // is_symlink looks at the link itself, so this fails if the list was saved by renaming a new
  // file over the link.
  EXPECT_TRUE(fs::is_symlink(home_.path() / ".config/mimeapps.list"));
  EXPECT_NE(read_text(real).find("x-scheme-handler/corvanta-app=ai.corvanta.test.desktop"), std::string::npos);
  EXPECT_NE(read_text(real).find("text/html=firefox.desktop"), std::string::npos);
}

TEST_F(XdgHome, RegistrationFailureNamesTheFileAndLeavesTheListAlone) {
  write_text(home_.path() / ".config/mimeapps.list", "[Default Applications]\n");
  // Blocks the entry file while the list stays writable, so the list is unchanged only if the
  // entry is written first. Otherwise the list could name an entry that does not exist.
  write_text(home_.path() / ".local/share/applications", "not a folder");
  auto registered = platform::xdg::register_schemes({kId, "Corvanta", "/usr/bin/corvanta", {"corvanta-app"}});
  ASSERT_FALSE(registered);
  EXPECT_NE(registered.error().message().find("applications/ai.corvanta.test.desktop"), std::string::npos)
      << registered.error().message();
  EXPECT_EQ(read_text(home_.path() / ".config/mimeapps.list"), "[Default Applications]\n");
}

}  // namespace
}  // namespace corvanta
