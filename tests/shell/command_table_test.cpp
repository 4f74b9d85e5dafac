#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "shell/command_table.hpp"
#include "shell_fixture.hpp"

namespace corvanta::shell {
namespace {

using nlohmann::json;
using testing::ShellTest;

struct Switch {
  bool on = false;
};

// A command reading one argument of each kind, in this order.
class ArgumentReading : public ShellTest {
 protected:
  ArgumentReading() {
    table_.add("probe", Runs::main,
               [this](std::string name, bool enabled, std::optional<std::string> path,
                      std::map<std::string, std::string> fields, std::int64_t count) -> Answer {
                 ++runs_;
                 return ok(json{{"name", name},
                                {"enabled", enabled},
                                {"path", path ? json(*path) : json(nullptr)},
                                {"fields", fields},
                                {"count", count}});
               },
               arg<std::string>("name"), arg<bool>("enabled"), optional_arg<std::string>("redirectPath"),
               arg<std::map<std::string, std::string>>("fields"), arg<std::int64_t>("count"));
  }

  Answer run(json args) {
    auto c = call("probe", std::move(args));
    const auto before = answers_.count();
    EXPECT_TRUE(table_.dispatch(c, app_));
    return *answers_.wait(before + 1);
  }

  CommandTable table_;
  int runs_ = 0;
};

TEST_F(ArgumentReading, AcceptsArgumentsOfTheirTypesAndTreatsAbsentAndNullOptionalsAlike) {
  json good = {{"name", "n"}, {"enabled", false}, {"fields", {{"a", "1"}}}, {"count", -3}};
  auto answer = run(good);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ((*answer)["path"], nullptr);
  EXPECT_EQ((*answer)["count"], -3);

  good["redirectPath"] = nullptr;
  EXPECT_EQ((*run(good))["path"], nullptr);
  good["redirectPath"] = "/done";
  EXPECT_EQ((*run(good))["path"], "/done");
  EXPECT_EQ(runs_, 3);
}

TEST_F(ArgumentReading, RejectsTheFirstBadArgumentWithoutRunningTheBody) {
  const json base = {{"name", "n"}, {"enabled", true}, {"fields", json::object()}, {"count", 1}};
  auto without = [&](const char* key) {
    auto j = base;
    j.erase(key);
    return j;
  };
  auto with = [&](const char* key, json value) {
    auto j = base;
    j[key] = std::move(value);
    return j;
  };
  struct Case {
    json args;
    std::string rejection;
  } cases[] = {
      {without("enabled"), "invalid args `enabled` for command `probe`: the value is missing"},
      {with("enabled", nullptr), "invalid args `enabled` for command `probe`: expected a boolean, found null"},
      {with("enabled", "true"),
       "invalid args `enabled` for command `probe`: expected a boolean, found the text \"true\""},
      {with("enabled", 1), "invalid args `enabled` for command `probe`: expected a boolean, found the number 1"},
      {with("name", 5), "invalid args `name` for command `probe`: expected a text, found the number 5"},
      {with("redirectPath", true),
       "invalid args `redirectPath` for command `probe`: expected a text, found the boolean true"},
      {with("fields", {{"a", 1}}),
       "invalid args `fields` for command `probe`: expected a text under \"a\", found the number 1"},
      {with("fields", json::array()), "invalid args `fields` for command `probe`: expected an object of texts, found a list"},
      {with("count", 1.5), "invalid args `count` for command `probe`: expected a whole number, found the number 1.5"},
      // Two bad arguments: the first in reading order decides.
      {json{{"enabled", "yes"}}, "invalid args `name` for command `probe`: the value is missing"},
      {json::array(), "invalid args `name` for command `probe`: the value is missing"},
  };
  for (const auto& c : cases) {
    auto answer = run(c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(answer.error().message(), c.rejection) << c.args.dump();
  }
  EXPECT_EQ(runs_, 0);
}

TEST_F(ShellTest, UnregisteredStateRejectsTheCallNamingTheFieldAndCommand) {
  CommandTable table;
  bool ran = false;
  table.add("set_switch", Runs::main, [&](bool, std::shared_ptr<Switch>) { ran = true; return ok(); },
            arg<bool>("enabled"), state<Switch>("backgroundUpdates"));
  auto c = call("set_switch", {{"enabled", true}});
  table.dispatch(c, app_);
  auto answer = *answers_.wait();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message().starts_with("state not managed for field `backgroundUpdates` on command `set_switch`"))
      << answer.error().message();
  EXPECT_FALSE(ran);

  app_.manage(std::make_shared<Switch>());
  auto again = call("set_switch", {{"enabled", true}});
  table.dispatch(again, app_);
  EXPECT_TRUE(*answers_.wait(2));
  EXPECT_TRUE(ran);
}

TEST_F(ShellTest, MainCommandsRunOnTheCallingThreadBeforeDispatchReturns) {
  CommandTable table;
  std::thread::id body_thread;
  table.add("here", Runs::main, [&] {
    body_thread = std::this_thread::get_id();
    return ok("done");
  });
  auto c = call("here");
  EXPECT_TRUE(table.dispatch(c, app_));
  ASSERT_EQ(answers_.count(), 1u) << "answered before dispatch returned";
  EXPECT_EQ(body_thread, std::this_thread::get_id());
  EXPECT_EQ(**answers_.wait(), "done");
}

TEST_F(ShellTest, TaskCommandsRunOnTheRuntimeAndDoNotHoldUpTheCaller) {
  CommandTable table;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::thread::id body_thread;
  table.add("slow", Runs::task, [&](std::string text) {
    body_thread = std::this_thread::get_id();
    released.wait();
    return ok(text + "!");
  }, arg<std::string>("text"));
  table.add("quick", Runs::main, [] { return ok(1); });

  auto slow = call("slow", {{"text", "hi"}});
  EXPECT_TRUE(table.dispatch(slow, app_));
  // The slow task blocks a runtime thread; a main command called after it answers first.
  auto quick = call("quick");
  table.dispatch(quick, app_);
  ASSERT_EQ(answers_.count(), 1u);
  EXPECT_EQ(**answers_.wait(1), 1);

  release.set_value();
  auto answer = answers_.wait(2);
  ASSERT_TRUE(answer);
  EXPECT_EQ(**answer, "hi!");
  EXPECT_NE(body_thread, std::this_thread::get_id());
  EXPECT_EQ(answers_.thread(2), body_thread);
}

TEST_F(ShellTest, TaskCommandsReadTheirArgumentsInTheTask) {
  CommandTable table;
  bool ran = false;
  table.add("typed", Runs::task, [&](bool) { ran = true; return ok(); }, arg<bool>("enabled"));
  auto c = call("typed", {{"enabled", "true"}});
  table.dispatch(c, app_);
  auto answer = answers_.wait();
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "invalid args `enabled` for command `typed`: expected a boolean, found the text \"true\"");
  EXPECT_NE(answers_.thread(), std::this_thread::get_id());
  EXPECT_FALSE(ran);
}

TEST_F(ShellTest, CoroutineBodiesAnswerWhenTheyFinish) {
  CommandTable table;
  table.add("later", Runs::task, [](std::int64_t n) -> asio::awaitable<Answer> {
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
    co_return ok(n * 2);
  }, arg<std::int64_t>("n"));
  auto c = call("later", {{"n", 21}});
  table.dispatch(c, app_);
  auto answer = answers_.wait();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, 42);
}

TEST_F(ShellTest, ABodyThatThrowsIsRejectedAndLoggedAsAPanic) {
  log::Capture capture;
  CommandTable table;
  table.add("boom_main", Runs::main, []() -> Answer { throw std::runtime_error("kaput"); });
  table.add("boom_task", Runs::task, []() -> Answer { throw std::runtime_error("kaput"); });
  for (const char* name : {"boom_main", "boom_task"}) {
    auto c = call(name);
    table.dispatch(c, app_);
  }
  auto first = *answers_.wait(1);
  auto second = *answers_.wait(2);
  EXPECT_EQ(first.error().message(), "Command boom_main failed unexpectedly");
  EXPECT_EQ(second.error().message(), "Command boom_task failed unexpectedly");
  EXPECT_EQ(capture.messages("panic").size(), 2u);
}

TEST(Responder, SettlesOnceAndRejectsACallDroppedUnanswered) {
  std::vector<Answer> seen;
  {
    Responder r([&](Answer a) { seen.push_back(std::move(a)); });
    r(ok(1));
    r(ok(2));
  }
  { Responder dropped([&](Answer a) { seen.push_back(std::move(a)); }); }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(*seen[0], 1);
  EXPECT_EQ(seen[1].error().message(), "the call was dropped before it was answered");
}

TEST(AnswerFrom, CarriesValuesAsJsonAndErrorsAsText) {
  EXPECT_EQ(*answer_from(Result<int>(5)), 5);
  EXPECT_EQ(*answer_from(Status()), nullptr);
  EXPECT_EQ(answer_from(Result<int>(fail("broken"))).error().message(), "broken");
  EXPECT_EQ(answer_from(Result<bool, std::string>(std::unexpected(std::string("text")))).error().message(), "text");
}

}  // namespace
}  // namespace corvanta::shell
