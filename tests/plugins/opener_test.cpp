// Opening in the desktop's default handlers: a handler of the test's own is the default for the
// link schemes and plain files in the launcher's private XDG folders.
#include <gtest/gtest.h>

#include <thread>

#include "base/process_env.hpp"
#include "plugin_fixture.hpp"
#include "shell/plugins/opener.hpp"

namespace corvanta::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::PluginTest;
using corvanta::testing::read_text;
using corvanta::testing::write_text;

// Makes a recording program the user's default for links and files; answers the file it writes
// every opened address to, one a line.
fs::path install_recording_handler(const fs::path& record) {
  auto data = fs::path(process_env::get("XDG_DATA_HOME").value_or(""));
  auto config = fs::path(process_env::get("XDG_CONFIG_HOME").value_or(""));
  if (data.empty() || config.empty()) throw std::runtime_error("the launcher sets no XDG folders");
  auto script = data / "recording-handler.sh";
  write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  write_text(data / "applications/recording-handler.desktop",
             "[Desktop Entry]\nType=Application\nName=Recording handler\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;"
                 "x-scheme-handler/tel;text/plain;inode/directory;\n");
  write_text(config / "mimeapps.list",
             "[Default Applications]\n"
             "x-scheme-handler/https=recording-handler.desktop\nx-scheme-handler/http=recording-handler.desktop\n"
             "x-scheme-handler/mailto=recording-handler.desktop\nx-scheme-handler/tel=recording-handler.desktop\n"
             "text/plain=recording-handler.desktop\ninode/directory=recording-handler.desktop\n");
  return record;
}

std::vector<std::string> opened(const fs::path& record, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::vector<std::string> lines;
  while (std::chrono::steady_clock::now() < deadline) {
    lines.clear();
    if (fs::exists(record)) {
      std::istringstream in(read_text(record));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    if (lines.size() >= n) break;
    std::this_thread::sleep_for(20ms);
  }
  return lines;
}

class Opener : public PluginTest {
 protected:
  void SetUp() override {
    record_ = install_recording_handler(root_ / "opened.txt");
    host({opener_plugin(), shell_plugin()});
  }
  fs::path record_;
};

TEST_F(Opener, LinksAndFilesGoToTheirDefaultHandler) {
  value("plugin:opener|open_url", {{"url", "https://login.example/authorize?state=1"}});
  EXPECT_EQ(opened(record_, 1), std::vector<std::string>{"https://login.example/authorize?state=1"});
  value("plugin:opener|open_url", {{"url", "mailto:support@corvanta.example"}});
  EXPECT_EQ(opened(record_, 2).back(), "mailto:support@corvanta.example");

  write_text(home_ / "results/report notes.txt", "x");
  value("plugin:opener|open_path", {{"path", (home_ / "results/report notes.txt").string()}});
  // The handler is given local files as paths.
  EXPECT_EQ(opened(record_, 3).back(), (home_ / "results/report notes.txt").string());
  value("plugin:opener|open_path", {{"path", paths().log.string()}});
  EXPECT_EQ(opened(record_, 4).back(), paths().log.string());

  EXPECT_EQ(refusal("plugin:opener|open_path", {{"path", (home_ / "gone").string()}}),
            "failed to open " + (home_ / "gone").string() + ": No such file or directory");
  // Only absolute paths are in the grant's scope.
  EXPECT_EQ(refusal("plugin:opener|open_path", {{"path", "relative/file"}}), "forbidden path: relative/file");
}

TEST_F(Opener, TheChildProcessPluginOpensOnlyLinkAddresses) {
  value("plugin:shell|open", {{"path", "tel:01234567"}});
  EXPECT_EQ(opened(record_, 1), std::vector<std::string>{"tel:01234567"});
  for (const char* bad : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "https://"}) {
    EXPECT_EQ(refusal("plugin:shell|open", {{"path", bad}}),
              std::string("only http, https, mailto and tel addresses can be opened: ") + bad);
  }
  EXPECT_EQ(opened(record_, 1).size(), 1u);
}

}  // namespace
}  // namespace corvanta::shell::plugins
