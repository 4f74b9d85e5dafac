// Opening in the desktop's default handlers: a handler of the test's own is the default for the
// link schemes and plain files in the launcher's private XDG folders.
#include <gtest/gtest.h>

#include "plugin_fixture.hpp"
#include "shell/plugins/opener.hpp"
#include "support/recording_handler.hpp"

namespace corvanta::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PluginTest;
using corvanta::testing::write_text;

class Opener : public PluginTest {
 protected:
  void SetUp() override { host({opener_plugin(), shell_plugin()}); }
  std::vector<std::string> opened(std::size_t n) { return handler_.wait_for(n); }
  corvanta::testing::RecordingHandler handler_{root_ / "opened.txt"};
};

TEST_F(Opener, LinksAndFilesGoToTheirDefaultHandler) {
  value("plugin:opener|open_url", {{"url", "https://login.example/authorize?state=1"}});
  EXPECT_EQ(opened(1), std::vector<std::string>{"https://login.example/authorize?state=1"});
  value("plugin:opener|open_url", {{"url", "mailto:support@corvanta.example"}});
  EXPECT_EQ(opened(2).back(), "mailto:support@corvanta.example");

  write_text(home_ / "results/report notes.txt", "x");
  value("plugin:opener|open_path", {{"path", (home_ / "results/report notes.txt").string()}});
  // The handler is given local files as paths.
  EXPECT_EQ(opened(3).back(), (home_ / "results/report notes.txt").string());
  value("plugin:opener|open_path", {{"path", paths().log.string()}});
  EXPECT_EQ(opened(4).back(), paths().log.string());

  EXPECT_EQ(refusal("plugin:opener|open_path", {{"path", (home_ / "gone").string()}}),
            "failed to open " + (home_ / "gone").string() + ": No such file or directory");
  // Only absolute paths are in the grant's scope.
  EXPECT_EQ(refusal("plugin:opener|open_path", {{"path", "relative/file"}}), "forbidden path: relative/file");
}

TEST_F(Opener, TheChildProcessPluginOpensOnlyLinkAddresses) {
  value("plugin:shell|open", {{"path", "tel:01234567"}});
  EXPECT_EQ(opened(1), std::vector<std::string>{"tel:01234567"});
  for (const char* bad : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "https://"}) {
    EXPECT_EQ(refusal("plugin:shell|open", {{"path", bad}}),
              std::string("only http, https, mailto and tel addresses can be opened: ") + bad);
  }
  EXPECT_EQ(opened(1).size(), 1u);
}

}  // namespace
}  // namespace corvanta::shell::plugins
