#include <gtest/gtest.h>

#include "base/process_env.hpp"
#include "build_settings.hpp"
#include "support/http_server.hpp"
#include "support/recording_handler.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    handler_ = std::make_unique<RecordingHandler>(scratch_ / "opened.txt");
    auto started = ProgramSession::start();
    ASSERT_TRUE(started) << started.error().message();
    session_ = std::move(*started);
    auto titled = session_->wait_for_title("Corvanta");
    ASSERT_TRUE(titled) << titled.error().message();
  }

  // Every log line the program wrote so far (after the session has ended, all of them).
  static std::string log_text() {
    std::string all;
    const auto logs = fs::path(process_env::get("XDG_DATA_HOME").value_or("")) / build::app_identifier / "logs";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logs, ec)) all += read_text(entry.path());
    return all;
  }

  TempDir scratch_;
  std::unique_ptr<RecordingHandler> handler_;  // the user's default browser
  std::unique_ptr<ProgramSession> session_;
};

TEST_F(Window, ShowsTheEmbeddedStartPage) {
  EXPECT_EQ(*session_->driver().url(), "corvanta://localhost/");
  auto heading = session_->driver().element_text("#root h1");
  ASSERT_TRUE(heading) << heading.error().message();
  EXPECT_EQ(*heading, "Corvanta");
  // The page's script and its module chunks come from the asset scheme as well.
  auto scripts = session_->driver().execute(
      "return [...document.scripts].map((s) => s.src).filter((s) => s).every((s) => s.startsWith('corvanta://localhost/'))");
  ASSERT_TRUE(scripts) << scripts.error().message();
  EXPECT_EQ(*scripts, true);
}

TEST_F(Window, CommandsFromThePageAnswer) {
  auto gpu = session_->invoke("get_gpu_data");
  ASSERT_TRUE(gpu) << gpu.error().message();
  EXPECT_EQ(*gpu, json::parse(R"({"ok":{"gpuCount":0,"gpus":[]}})"));

  auto missing = session_->invoke("no_such_command");
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(*missing, json({{"err", "Command no_such_command not found"}}));

  auto bad = session_->invoke("set_cache_encryption_flag", {{"enabled", "true"}});
  ASSERT_TRUE(bad) << bad.error().message();
  EXPECT_EQ((*bad)["err"],
            "invalid args `enabled` for command `set_cache_encryption_flag`: expected a boolean, found the text \"true\"");

  // A route of the web interface's own router is still the application's page.
  ASSERT_TRUE(session_->driver().navigate("corvanta://localhost/projects/42"));
  ASSERT_TRUE(session_->wait_for_title("Corvanta"));
  auto again = session_->invoke("take_key_events");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, json({{"ok", json::array()}}));
}

TEST_F(Window, PagesThatAreNotTheClientsOwnAreRefused) {
  const json refused = {
      {"err", "Command get_gpu_data is accepted only from the application's own pages in its main window"}};

  // Another site can only be shown in a window other than the main one (the main window loads
  // nothing but the client's own pages).
  HttpServer site([](const HttpRequest&) {
    return HttpResponse::text(200, "<!doctype html><title>elsewhere</title><p>a page of another site</p>", "text/html");
  });
  auto& driver = session_->driver();
  auto handle = driver.new_window();
  ASSERT_TRUE(handle) << handle.error().message();
  ASSERT_TRUE(driver.switch_to_window(*handle));
  ASSERT_TRUE(driver.navigate(site.url("/")));
  ASSERT_TRUE(session_->wait_for_title("elsewhere"));
  auto foreign = session_->invoke("get_gpu_data");
  ASSERT_TRUE(foreign) << foreign.error().message();
  EXPECT_EQ(*foreign, refused);

  // The application's own page, but in a window other than the main one.
  ASSERT_TRUE(driver.navigate("corvanta://localhost/"));
  ASSERT_TRUE(session_->wait_for_title("Corvanta"));
  auto other_window = session_->invoke("get_gpu_data");
  ASSERT_TRUE(other_window) << other_window.error().message();
  EXPECT_EQ(*other_window, refused);
}

// A link to another site opens in the default browser and the page stays where it was; a
// script sending the window away, or a link of another scheme, is refused and logged without
// its query; the client's own pages still load.
TEST_F(Window, OnlyTheClientsOwnPagesLoadInTheMainWindow) {
  auto& driver = session_->driver();
  ASSERT_TRUE(driver.execute(R"JS(
    window.__stayed = true;
    document.body.insertAdjacentHTML('beforeend', `
      <a id="away" href="https://elsewhere.example/docs?token=abc">away</a>
      <a id="file" href="file:///etc/passwd">a local file</a>
      <a id="data" href="data:text/html,<title>data</title>">a data page</a>
      <a id="own" href="corvanta://localhost/projects">projects</a>`);
    return true;
  )JS"));
  const auto stayed = [&] {
    auto here = driver.execute("return window.__stayed === true ? location.href : null;");
    return here ? *here : json(here.error().message());
  };

  ASSERT_TRUE(driver.click("#away"));
  EXPECT_EQ(handler_->wait_for(1), std::vector<std::string>{"https://elsewhere.example/docs?token=abc"});
  EXPECT_EQ(stayed(), "corvanta://localhost/");

  ASSERT_TRUE(driver.click("#file"));
  ASSERT_TRUE(driver.click("#data"));
  ASSERT_TRUE(driver.execute("location.href = 'https://elsewhere.example/sent-by-a-script?code=1'; return true;"));
  EXPECT_EQ(stayed(), "corvanta://localhost/");

  // The own page loads; by then every navigation before it was decided.
  ASSERT_TRUE(driver.click("#own"));
  ASSERT_TRUE(session_->wait_for_title("Corvanta"));
  auto url = driver.url();
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url, "corvanta://localhost/projects");
  EXPECT_EQ(handler_->opened(), std::vector<std::string>{"https://elsewhere.example/docs?token=abc"});

  session_.reset();  // the program ends; its log is complete
  const auto log = log_text();
  // (WebKit itself never lets a page of another scheme load a local file.)
  EXPECT_NE(log.find("window main refused to load data:\n"), std::string::npos) << log;
  EXPECT_NE(log.find("window main refused to load https://elsewhere.example/sent-by-a-script"), std::string::npos);
  EXPECT_NE(log.find("window main hands https://elsewhere.example/docs to the default browser"), std::string::npos);
  EXPECT_EQ(log.find("token=abc"), std::string::npos);
  EXPECT_EQ(log.find("code=1"), std::string::npos);
}

}  // namespace
}  // namespace corvanta::testing
