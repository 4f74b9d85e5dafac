// Path arguments of every plugin that takes one: a control character (a NUL byte above all, at
// which the system calls stop reading) is refused before anything is opened, shown or stored.
#include <gtest/gtest.h>

#include <mutex>

#include "plugin_fixture.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/path.hpp"
#include "shell/plugins/store.hpp"

namespace corvanta::shell::plugins {
namespace {

using nlohmann::json;
using testing::PluginTest;

// Records what would have reached the desktop.
class RecordingDesktop final : public DesktopOpener, public DialogBackend, public Notifier {
 public:
  // Only the icon is kept, as it is the part of a notification that names a file.
  Status show(const Notification& n) override { return note(n.icon); }
  Status open_uri(const std::string& uri) override { return note(uri); }
  Status reveal(const std::vector<std::filesystem::path>& items) override { return note(items.front().string()); }
  void choose(const FileDialog& dialog, std::shared_ptr<CallerWindow>,
              std::function<void(std::optional<std::vector<std::string>>)> done) override {
    (void)note(dialog.default_path.value_or(""));
    // Answers at once as if the user had cancelled. Without this call the command would stay
    // pending until the wait in `PendingCall::get` runs out.
    done(std::nullopt);
  }
  void ask(const MessageDialog&, std::shared_ptr<CallerWindow>, std::function<void(std::optional<std::size_t>)> done) override {
    done(std::nullopt);
  }
  std::vector<std::string> seen() {
    std::lock_guard g(mutex_);
    return seen_;
  }

 private:
  // Calls may come from a runtime thread while the test reads the list, so both this and `seen`
  // take the mutex, and `seen` hands out a copy.
  Status note(std::string what) {
    std::lock_guard g(mutex_);
    seen_.push_back(std::move(what));
    return {};
  }
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

class PluginPaths : public PluginTest {
 protected:
  void SetUp() override {
    // No table is passed, so the application's own grant applies. One recorder stands behind the
    // opener, dialog and notification plugins, so a single list shows whatever any of them let
    // through.
    host({opener_plugin(desktop_), dialog_plugin(desktop_), store_plugin(), path_plugin(), notification_plugin(desktop_)});
  }
  std::shared_ptr<RecordingDesktop> desktop_ = std::make_shared<RecordingDesktop>();
};

TEST_F(PluginPaths, AControlCharacterInAnyPathArgumentIsRefused) {
  const std::string file = (paths().local_data / "report.txt").string();
  // Built by count because a literal "\0" would convert to an empty string. With it, `file + nul +
  // "/../x"` really is six characters longer than `file`, and the NUL sits in the middle.
  const std::string nul = std::string(1, '\0');
  struct Case {
    const char* command;
    json args;
  } cases[] = {
      {"plugin:opener|open_path", {{"path", file + nul + "/../x"}}},
      {"plugin:opener|open_path", {{"path", file + "\n"}}},
      {"plugin:opener|reveal_item_in_dir", {{"path", file + nul}}},
      {"plugin:opener|reveal_item_in_dir", {{"paths", {file, file + "\x1b"}}}},
      {"plugin:dialog|save", {{"options", {{"defaultPath", file + nul + "/../../etc/x"}}}}},
      {"plugin:dialog|open", {{"options", {{"defaultPath", "\r" + file}}}}},
      {"plugin:store|load", {{"path", "settings.json\n"}}},
      {"plugin:store|get_store", {{"path", "settings\x7f.json"}}},
      {"plugin:path|normalize", {{"path", "/a" + nul + "/b"}}},
      {"plugin:path|basename", {{"path", "/a/b\t"}}},
      {"plugin:path|join", {{"paths", {"/a", "b" + nul}}}},
      {"plugin:path|resolve", {{"paths", {"/a\n"}}}},
      {"plugin:path|resolve_directory", {{"directory", "$APPLOCALDATA"}, {"path", "x" + nul}}},
      {"plugin:notification|notify", {{"options", {{"title", "Done"}, {"icon", file + nul + "/../../etc/x.png"}}}}},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    // Stops the test on an unexpected success, since `error()` below may only be read from a
    // failed answer.
    ASSERT_FALSE(answer) << c.command << " answered " << answer->dump();
    EXPECT_NE(answer.error().message().find("control character"), std::string::npos) << c.command << ": " << answer.error();
  }
  // Checked once after the loop: one leak from any case would leave an entry here.
  EXPECT_TRUE(desktop_->seen().empty());
  EXPECT_FALSE(std::filesystem::exists(paths().data / "settings.json\n"));

  // Paths without them pass as before.
  EXPECT_TRUE(call("plugin:path|normalize", {{"path", "/a/./b"}}));
  // A cancelled dialog is still a successful answer, so this passes although `choose` returns no
  // file.
  EXPECT_TRUE(call("plugin:dialog|save", {{"options", {{"defaultPath", file}}}}));
  // Exactly one entry shows that the recorder does work, so the empty list above was not empty
  // merely because nothing is ever recorded.
  EXPECT_EQ(desktop_->seen(), std::vector<std::string>{file});
}

}  // namespace
}  // namespace corvanta::shell::plugins
