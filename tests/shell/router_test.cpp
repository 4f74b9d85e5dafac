/*
 * Drives the command router and the page bridge against the real command table. Routing hands the
 * router finished invocations, each with a window, a page and a responder, and waits for the
 * answer. Bridge builds on it and starts one step earlier, with the message text a page sends, and
 * reads the reply envelope. Both depend on own_origin matching the pages that count as the
 * client's own. origin_of and event_delivery_script are tested as plain functions without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <future>

#include "keys/key_events.hpp"
#include "orchestrator/orchestrator_id.hpp"
#include "shell/bridge.hpp"
#include "shell/call_router.hpp"
#include "shell/native_commands.hpp"
#include "shell_fixture.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::shell {
namespace {

using nlohmann::json;
using testing::FakeWindow;
using testing::ShellTest;

class Routing : public ShellTest {
 protected:
  Routing() {
    add_native_commands(commands_);
    router_.commands = &commands_;
    router_.own_origin = "corvanta://localhost";
  }

  // Takes a whole invocation instead of a name and arguments, so that a test can choose the window
  // and the page as well. The count is read before routing because the answer may arrive before
  // route returns.
  Answer route(Invocation c) {
    const auto before = answers_.count();
    router_.route(std::move(c), app_);
    return *answers_.wait(before + 1);
  }

  CommandTable commands_;
  CallRouter router_;
};

TEST_F(Routing, TheClientsOwnPagesInTheMainWindowReachTheCommands) {
  // The null window makes call() use the main window. The path and query of the page do not
  // matter, as its origin is what has to match.
  auto answer = route(call("get_gpu_data", json::object(), nullptr, "corvanta://localhost/projects/42?tab=1"));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->dump(), R"({"gpuCount":0,"gpus":[]})");
}

TEST_F(Routing, NamesOutsideTheTableAreNotFound) {
  EXPECT_EQ(route(call("no_such_command")).error().message(), "Command no_such_command not found");
  EXPECT_EQ(route(call("GET_GPU_DATA")).error().message(), "Command GET_GPU_DATA not found");
  // No plugin dispatcher is set here, and a name with the plugin: prefix then gets a refusal of
  // its own instead of "not found".
  EXPECT_EQ(route(call("plugin:fs|read_file")).error().message(), "Command plugin:fs|read_file not allowed by ACL");
}

TEST_F(Routing, PluginKeysGoToThePluginDispatcher) {
  std::string seen;
  // The dispatcher takes over the invocation and has to respond itself, or route would wait in
  // vain. It sets seen before it responds, so the value is there once route returns.
  router_.plugins = [&](Invocation c) {
    seen = c.command;
    c.respond(ok("from the plugin"));
  };
  EXPECT_EQ(*route(call("plugin:os|platform")), "from the plugin");
  EXPECT_EQ(seen, "plugin:os|platform");
}

TEST_F(Routing, OtherWindowsAndForeignPagesAreRefused) {
  const std::string refusal =
      "Command get_gpu_data is accepted only from the application's own pages in its main window";
  // Each row breaks one condition. The rows with "main" fail on the page, the last two on the
  // window name, which is compared with its case. The refusal is the same text either way and does
  // not tell which condition failed.
  struct Case {
    std::string window;
    std::string page;
  } cases[] = {
      {"main", "https://example.com/"},
      {"main", "http://localhost:1420/"},          // the development server, in a release build
      {"main", "corvanta://localhost@evil.example/"},  // user information hides the real host
      {"main", "corvanta://other/"},
      {"main", ""},                                // a page whose address could not be trusted
      {"automation-2", "corvanta://localhost/"},
      {"Main", "corvanta://localhost/"},
  };
  for (const auto& c : cases) {
    auto answer = route(call("get_gpu_data", json::object(), std::make_shared<FakeWindow>(c.window), c.page));
    ASSERT_FALSE(answer) << c.window << " " << c.page;
    EXPECT_EQ(answer.error().message(), refusal);
  }
}

// Scheme and host come back in lower case and the port is kept. An address without a host, or with
// user information, gives an empty origin, which cannot equal the own origin.
TEST(OriginOf, TakesSchemeHostAndPort) {
  EXPECT_EQ(origin_of("corvanta://localhost/index.html"), "corvanta://localhost");
  EXPECT_EQ(origin_of("HTTP://LocalHost:1420/x?y#z"), "http://localhost:1420");
  EXPECT_EQ(origin_of("corvanta://localhost"), "corvanta://localhost");
  EXPECT_EQ(origin_of("about:blank"), "");
  EXPECT_EQ(origin_of("data:text/html,<p>x</p>"), "");
  EXPECT_EQ(origin_of("https://user:pw@host/"), "");
}

TEST_F(Routing, ShowWindowShowsThenFocusesTheCallingWindow) {
  EXPECT_TRUE(route(call("show_window")));
  EXPECT_EQ(main_window_->calls, (std::vector<std::string>{"show", "focus"}));

  // The window's list of calls keeps growing, so it is emptied before the failure case is checked.
  main_window_->calls.clear();
  main_window_->show_result = fail("no display");
  EXPECT_EQ(route(call("show_window")).error().message(), "Could not show window: no display");
  // A failed show ends the command, so focus is not tried.
  EXPECT_EQ(main_window_->calls, (std::vector<std::string>{"show"}));

  // show has to succeed again for the command to get as far as focus.
  main_window_->show_result = {};
  main_window_->focus_result = fail("not mapped");
  EXPECT_EQ(route(call("show_window")).error().message(), "Could not set focus on window: not mapped");
}

TEST_F(Routing, KeyAndOrchestratorCommandsAnswerFromManagedState) {
  EXPECT_TRUE(route(call("take_key_events")).error().message().starts_with("state not managed for field `keyEvents`"));

  auto events = std::make_shared<keys::KeyEvents>();
  // The application and the test hold the same object, so an event recorded below is visible to
  // the command.
  app_.manage(events);
  keys::record_create_key(*events, "created");
  auto first = route(call("take_key_events"));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, json::parse(R"([{"action":"create_key","outcome":"created","reason":null}])"));
  // Taking the events empties the store: the same call now answers an empty list.
  EXPECT_EQ(*route(call("take_key_events")), json::array());

  auto id = orchestrator::OrchestratorProcessUUID::fresh();
  app_.manage(std::make_shared<orchestrator::ManagedOrchestratorId>(id));
  EXPECT_EQ(*route(call("get_orchestrator_uuid")), json({{"uuid", id.uuid}}));
}

TEST_F(Routing, CacheEncryptionFlagTakesOnlyABoolean) {
  auto flag = app_.paths().local_data / "cache-encryption-flag";
  auto refused = route(call("set_cache_encryption_flag", {{"enabled", "true"}}));
  EXPECT_EQ(refused.error().message(),
            "invalid args `enabled` for command `set_cache_encryption_flag`: expected a boolean, found the text \"true\"");
  // The rejection comes before any write, so the flag file is not even created.
  EXPECT_FALSE(std::filesystem::exists(flag));

  ASSERT_TRUE(route(call("set_cache_encryption_flag", {{"enabled", true}})));
  EXPECT_EQ(corvanta::testing::read_text(flag), "true");
}

class Bridge : public Routing {
 protected:
  // Sends one message as the page's bridge script would and waits for the reply text.
  std::string send(const std::string& text, const std::string& view_url = "corvanta://localhost/") {
    // The reply may be set from another thread while the promise lives on this stack. The get
    // below keeps send from returning before the reply is set.
    std::promise<std::string> reply;
    auto future = reply.get_future();
    handle_bridge_message(router_, app_, main_window_, view_url, text,
                          [&reply](std::string r) { reply.set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }
};

TEST_F(Bridge, RepliesWithAnEnvelopeOfTheAnswer) {
  EXPECT_EQ(send(R"({"url":"corvanta://localhost/","cmd":"get_gpu_data","args":{}})"),
            R"({"ok":{"gpuCount":0,"gpus":[]}})");
  EXPECT_EQ(send(R"({"url":"corvanta://localhost/","cmd":"nope"})"), R"({"err":"Command nope not found"})");
  EXPECT_EQ(send("not json"), R"({"err":"malformed message on the native bridge"})");
  // cmd has to be a text. A number there gets the same reply as a message that is not JSON.
  EXPECT_EQ(send(R"({"cmd":7})"), R"({"err":"malformed message on the native bridge"})");
}

TEST_F(Bridge, APageIsTheClientsOwnOnlyWhenTheViewShowsTheSameOrigin) {
  // The bridge script names its frame's address; the view's address must agree with it.
  auto reply = send(R"({"url":"corvanta://localhost/","cmd":"get_gpu_data"})", "https://example.com/");
  EXPECT_EQ(json::parse(reply)["err"],
            "Command get_gpu_data is accepted only from the application's own pages in its main window");
  // Here the message and the view agree, but on a foreign origin, so agreement alone is not
  // enough.
  reply = send(R"({"url":"https://example.com/","cmd":"get_gpu_data"})", "https://example.com/");
  EXPECT_TRUE(json::parse(reply).contains("err"));
}

// The name a"b is escaped into a script string, while the payload goes in as it stands and so must
// already be JSON. The && guard makes the script do nothing on a page that has not defined the
// receiver.
TEST(EventDelivery, QuotesTheEventNameAndPassesThePayloadAsJson) {
  EXPECT_EQ(event_delivery_script("a\"b", R"({"x":1})"),
            R"(globalThis.__corvantaDeliver && globalThis.__corvantaDeliver("a\"b", {"x":1});)");
}

}  // namespace
}  // namespace corvanta::shell
