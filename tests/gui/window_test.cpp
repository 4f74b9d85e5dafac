#include <gtest/gtest.h>

#include "support/http_server.hpp"
#include "support/webdriver.hpp"

namespace corvanta::testing {
namespace {

using nlohmann::json;

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = ProgramSession::start();
    ASSERT_TRUE(started) << started.error().message();
    session_ = std::move(*started);
    auto titled = session_->wait_for_title("Corvanta");
    ASSERT_TRUE(titled) << titled.error().message();
  }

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

  HttpServer site([](const HttpRequest&) {
    return HttpResponse::text(200, "<!doctype html><title>elsewhere</title><p>a page of another site</p>", "text/html");
  });
  ASSERT_TRUE(session_->driver().navigate(site.url("/")));
  ASSERT_TRUE(session_->wait_for_title("elsewhere"));
  auto foreign = session_->invoke("get_gpu_data");
  ASSERT_TRUE(foreign) << foreign.error().message();
  EXPECT_EQ(*foreign, refused);

  // The application's own page, but in a window other than the main one.
  ASSERT_TRUE(session_->driver().navigate("corvanta://localhost/"));
  auto handle = session_->driver().new_window();
  ASSERT_TRUE(handle) << handle.error().message();
  ASSERT_TRUE(session_->driver().switch_to_window(*handle));
  ASSERT_TRUE(session_->driver().navigate("corvanta://localhost/"));
  ASSERT_TRUE(session_->wait_for_title("Corvanta"));
  auto other_window = session_->invoke("get_gpu_data");
  ASSERT_TRUE(other_window) << other_window.error().message();
  EXPECT_EQ(*other_window, refused);
}

}  // namespace
}  // namespace corvanta::testing
