/*
 * Checks the traffic between the program and its pages in a real window: events sent by the
 * program, and replies to commands a page calls. Each test starts a program of its own, and
 * WebDriver carries out every step in the window that is currently selected. A recorder must be
 * installed in a page before the event is emitted. The tests then emit through a command and poll
 * the recorder until enough events have arrived.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/http_server.hpp"
#include "support/webdriver.hpp"

namespace corvanta::testing {
namespace {

using nlohmann::json;

// The shell with probe commands (tests/gui/fixture/shell_probe.cpp).
class Bridge : public ::testing::Test {
 protected:
  // A fatal failure here makes the test body be skipped, so the bodies can use `session_` without
  // checking it. Waiting for the title keeps them from calling into a page that has not loaded.
  void SetUp() override {
    auto started = ProgramSession::start(ProgramOptions{.program = CORVANTA_SHELL_PROBE});
    ASSERT_TRUE(started) << started.error().message();
    session_ = std::move(*started);
    ASSERT_TRUE(session_->wait_for_title("Corvanta"));
  }

  // Polls (bounded) until `event` has been recorded `n` times.
  std::vector<json> wait_for_events(const std::string& event, std::size_t n) {
    // Holds the last successful reading, so a timeout returns the events that did arrive and the
    // failed comparison shows them.
    std::vector<json> seen;
    // 200 rounds of 25 ms give about 5 seconds of waiting, plus the time the calls take.
    for (int i = 0; i < 200; ++i) {
      auto kept = session_->recorded_events(event);
      if (kept && kept->size() >= n) return *kept;
      if (kept) seen = *kept;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return seen;
  }

  std::unique_ptr<ProgramSession> session_;
};

// The state payload mixes nested objects, numbers and null, and must arrive unchanged. The
// `logout` event for window `other` is sent before the one for `main`, so a leak would show up as
// an extra entry beside `to main`.
TEST_F(Bridge, EventsReachTheListenersOfThePage) {
  ASSERT_TRUE(session_->record_events("ORCHESTRATOR_SUPERVISOR_STATE"));
  ASSERT_TRUE(session_->record_events("logout"));
  const json state = {{"state", {{"status", "running"}, {"pid", 42}}}, {"attempts", 0}, {"lastExit", nullptr}};

  auto sent = session_->invoke("emit_event", {{"event", "ORCHESTRATOR_SUPERVISOR_STATE"}, {"payload", state}});
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(*sent, json({{"ok", nullptr}}));
  ASSERT_TRUE(session_->invoke("emit_event", {{"event", "logout"}, {"payload", "to nobody"}, {"window", "other"}}));
  ASSERT_TRUE(session_->invoke("emit_event", {{"event", "logout"}, {"payload", "to main"}, {"window", "main"}}));

  EXPECT_EQ(wait_for_events("ORCHESTRATOR_SUPERVISOR_STATE", 1), std::vector<json>{state});
  EXPECT_EQ(wait_for_events("logout", 1), std::vector<json>{"to main"});
}

TEST_F(Bridge, EventsNeverReachAPageThatIsNotTheClientsOwn) {
  HttpServer site([](const HttpRequest&) {
    return HttpResponse::text(200, "<!doctype html><title>elsewhere</title>", "text/html");
  });
  auto& driver = session_->driver();
  auto main = *driver.current_window();
  // Opening a window does not select it in WebDriver, so the switch below is needed before
  // navigating. The handle of the first window is kept to return to it.
  auto other = driver.new_window();
  ASSERT_TRUE(other) << other.error().message();
  ASSERT_TRUE(driver.switch_to_window(*other));
  ASSERT_TRUE(driver.navigate(site.url("/")));
  ASSERT_TRUE(session_->wait_for_title("elsewhere"));
  ASSERT_TRUE(session_->record_events("proxyConfig"));

  ASSERT_TRUE(driver.switch_to_window(main));
  // Recorders belong to a page, so the event is recorded once in each window. The emission then
  // has to be invoked from the application's own page.
  ASSERT_TRUE(session_->record_events("proxyConfig"));
  auto sent = session_->invoke("emit_event", {{"event", "proxyConfig"}, {"payload", nullptr}});
  ASSERT_TRUE(sent) << sent.error().message();
  ASSERT_EQ(*sent, json({{"ok", nullptr}}));
  // Seeing the event here proves that it was emitted; without this, the empty list in the other
  // window would prove nothing.
  ASSERT_EQ(wait_for_events("proxyConfig", 1), std::vector<json>{nullptr}) << "the application's own page hears it";
  // The same emission went to every window; one more round trip through the other window's
  // page makes sure its delivery would have arrived by now.
  ASSERT_TRUE(driver.switch_to_window(*other));
  ASSERT_TRUE(driver.execute("return 1"));
  auto foreign = session_->recorded_events("proxyConfig");
  ASSERT_TRUE(foreign) << foreign.error().message();
  EXPECT_TRUE(foreign->empty());
}

// Call 101 starts first and takes 400 ms, call 102 starts second and answers at once. Every reply
// reaches both listeners, so each ignores ids other than its own. If commands ran one after
// another, `slow_echo` would settle first and the order below would be reversed.
TEST_F(Bridge, ASlowTaskDoesNotHoldUpACommandCalledAfterIt) {
  // Both calls start together in the page; the order in which they settle is recorded.
  auto order = session_->driver().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const settled = [];
    const call = (id, cmd, args) => new Promise((resolve) => {
      const onReply = (event) => {
        const reply = JSON.parse(event.detail);
        if (reply.id !== id) return;
        document.removeEventListener('corvanta:reply', onReply);
        settled.push([cmd, reply.result]);
        resolve();
      };
      document.addEventListener('corvanta:reply', onReply);
      document.dispatchEvent(new CustomEvent('corvanta:invoke', { detail: JSON.stringify({ id, cmd, args }) }));
    });
    Promise.all([call(101, 'slow_echo', { text: 'late', millis: 400 }), call(102, 'get_gpu_data', {})])
      .then(() => done(settled));
  )JS");
  ASSERT_TRUE(order) << order.error().message();
  EXPECT_EQ(*order, json::parse(R"([["get_gpu_data",{"ok":{"gpuCount":0,"gpus":[]}}],["slow_echo",{"ok":"late"}]])"));
}

}  // namespace
}  // namespace corvanta::testing
