// The real program in its window under Xvfb: deep links given to it at its start and to a
// second launch reach the page, and links that target a new window go to the default handler.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "base/process_env.hpp"
#include "support/recording_handler.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Runs the program once more with `args` and waits (bounded) for it to end; answers its exit
// code, or -1 when it had to be killed.
int launch_again(const std::vector<std::string>& args) {
  std::string program = built_program();
  std::vector<char*> argv{program.data()};
  std::vector<std::string> owned = args;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto block = process_env::block_with(std::map<std::string, std::string>{});
  std::vector<char*> envp;
  for (auto& e : block) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls a page script until it answers something other than null or an empty list.
Result<json> page_eventually(WebDriver& driver, const std::string& script) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  json last;
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = driver.execute(script);
    if (value && !value->is_null() && !(value->is_array() && value->empty())) return *value;
    if (value) last = *value;
    std::this_thread::sleep_for(50ms);
  }
  return failf("the page kept answering {}", last.dump());
}

TEST(Launches, DeepLinksOfTheStartAndOfASecondLaunchReachThePage) {
  auto started = ProgramSession::start({.arguments = {"corvanta-app://projects/7"}});
  ASSERT_TRUE(started) << started.error().message();
  auto& session = **started;
  ASSERT_TRUE(session.wait_for_title("Corvanta"));

  auto current = session.invoke("plugin:deep-link|get_current");
  ASSERT_TRUE(current) << current.error().message();
  EXPECT_EQ(*current, json({{"ok", {"corvanta-app://projects/7"}}}));

  // The page listens for new links as the web interface's binding does.
  ASSERT_TRUE(session.driver().execute(R"JS(
    window.__links = [];
    document.addEventListener('corvanta:event', (event) => {
      const message = JSON.parse(event.detail);
      if (message.event === 'deep-link://new-url') window.__links.push(message.payload);
    });
    return true;
  )JS"));

  const std::string link = "corvanta-app://logged-in?code=abc&state=xyz";
  EXPECT_EQ(launch_again({link}), 0);
  auto links = page_eventually(session.driver(), "return window.__links;");
  ASSERT_TRUE(links) << links.error().message();
  EXPECT_EQ(*links, json({{link}}));

  current = session.invoke("plugin:deep-link|get_current");
  ASSERT_TRUE(current) << current.error().message();
  EXPECT_EQ(*current, json({{"ok", {link}}}));
}

TEST(Launches, LinksForANewWindowOpenInTheDefaultHandlerOnce) {
  // A recording program is the user's default for web and mail links.
  TempDir scratch;
  RecordingHandler handler(scratch / "opened.txt");

  auto started = ProgramSession::start();
  ASSERT_TRUE(started) << started.error().message();
  auto& session = **started;
  ASSERT_TRUE(session.wait_for_title("Corvanta"));
  ASSERT_TRUE(session.driver().execute(R"JS(
    document.body.insertAdjacentHTML('beforeend', `
      <a id="stay" href="https://stay.example/">stays in the page</a>
      <a id="script" target="_blank" href="javascript:void(0)">not a link address</a>
      <a id="docs" target="_blank" href="https://docs.corvanta.example/guide?x=1">docs</a>
      <a id="mail" href="mailto:help@corvanta.example">mail</a>`);
    // The page's own handlers (no inline ones: the pages' policy refuses those).
    for (const id of ['stay', 'mail'])
      document.getElementById(id).addEventListener('click', (event) => event.preventDefault());
    return true;
  )JS"));

  auto click = [&](const std::string& id) { return session.driver().click("#" + id); };
  auto lines = [&] { return handler.opened(); };
  auto wait_until = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done(lines()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  };

  ASSERT_TRUE(click("stay"));
  ASSERT_TRUE(click("script"));
  ASSERT_TRUE(click("docs"));
  wait_until([](const std::vector<std::string>& l) { return !l.empty(); });
  // A link clicked with Ctrl held goes to the handler too (the opener's script alone takes these).
  ASSERT_TRUE(session.driver().execute(
      "document.getElementById('mail').dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, ctrlKey: true})); return true;"));
  wait_until([](const std::vector<std::string>& l) { return !l.empty() && l.back().starts_with("mailto:"); });
  // Neither the links that stay in the page nor a second copy of the new-window link went out.
  EXPECT_EQ(lines(), (std::vector<std::string>{"https://docs.corvanta.example/guide?x=1", "mailto:help@corvanta.example"}));
  auto url = session.driver().url();
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url, "corvanta://localhost/");
}

}  // namespace
}  // namespace corvanta::testing
