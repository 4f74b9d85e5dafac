/*
 * Drives check_and_update through scripted refusals, failures and a success, then pins which
 * version version_to_update_to picks. A steps object plays the outside world: a case sets its
 * answers, the check runs on a real runtime, and the object logs the steps taken in order.
 * Comparing both that log and the outcome text shows not only how a check ended but that it went
 * no further than it had to.
 */
#include "orchestrator_update/background_check.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/runtime.hpp"

namespace corvanta::orchestrator_update {
namespace {

SemVer v(const char* text) { return SemVer::parse(text).value(); }

// Steps that follow a script and record what the check asked for.
struct ScriptedSteps final : BackgroundSteps {
  std::vector<bool> switch_reads;  // answers in turn, the last one repeating
  std::size_t reads = 0;
  bool has_feed = true;
  std::optional<SemVer> chosen = v("15.4.0");
  std::optional<std::string> stage_error;
  std::optional<std::string> hold_error;
  bool abandoned_seen = false;
  std::vector<std::string> calls;

  // The list must not be empty, since size() - 1 would wrap around. With {true, false} the first
  // read gives true and the second and later ones false, so the length of the list picks the read
  // at which the switch goes off.
  bool switched_on() override {
    auto i = std::min(reads++, switch_reads.size() - 1);
    return switch_reads[i];
  }
  asio::awaitable<std::optional<Feed>> feed() override {
    calls.push_back("feed");
    co_return has_feed ? std::optional<Feed>(Feed{}) : std::nullopt;
  }
  std::optional<SemVer> choose(const Feed&) override {
    calls.push_back("choose");
    return chosen;
  }
  asio::awaitable<Result<StagedVersion>> stage(const SemVer& version) override {
    calls.push_back("stage");
    if (stage_error) co_return fail(*stage_error);
    co_return StagedVersion{version, {}};
  }
  asio::awaitable<Status> hold(std::function<bool()> abandoned) override {
    calls.push_back("hold");
    // Runs the callback once, as a waiting hold would, so any switch read it makes also uses up an
    // answer from the script.
    abandoned_seen = abandoned();
    if (hold_error) co_return fail(*hold_error);
    co_return Status{};
  }
  asio::awaitable<void> release_hold() override {
    calls.push_back("release_hold");
    co_return;
  }
  // The version goes into the log entry, so comparing the calls also proves which version was
  // handed over.
  void hand_over(StagedVersion staged) override { calls.push_back("hand_over " + staged.version.to_string()); }
};

TEST(CheckAndUpdate, EveryWayThroughOneCheck) {
  // Expected calls are complete lists: a step missing, repeated or out of order fails the case.
  // When the switch goes off during the hold, hold itself still succeeds, so release_hold must
  // come from the check; when the hold fails, there is nothing to release.
  struct Case {
    const char* what;
    std::function<void(ScriptedSteps&)> script;
    std::string outcome;
    std::vector<std::string> calls;
  } cases[] = {
      {"switched off", [](ScriptedSteps& s) { s.switch_reads = {false}; }, "Orchestrator background updates are off", {}},
      {"no feed", [](ScriptedSteps& s) { s.has_feed = false; }, "No orchestrator update feed to check", {"feed"}},
      {"up to date", [](ScriptedSteps& s) { s.chosen.reset(); }, "The orchestrator is up to date", {"feed", "choose"}},
      {"staging fails", [](ScriptedSteps& s) { s.stage_error = "per-file update failed: download: x"; },
       "Could not download an orchestrator update; trying again at the next check: per-file update failed: download: x",
       {"feed", "choose", "stage"}},
      {"switched off after staging", [](ScriptedSteps& s) { s.switch_reads = {true, false}; },
       "Orchestrator background updates are off", {"feed", "choose", "stage"}},
      {"switched off during the hold", [](ScriptedSteps& s) { s.switch_reads = {true, true, false}; },
       "Orchestrator background updates are off", {"feed", "choose", "stage", "hold", "release_hold"}},
      {"the hold fails", [](ScriptedSteps& s) { s.hold_error = "update hold ended before the machine was held: no hold"; },
       "The orchestrator did not become idle for an update; trying again at the next check: update hold ended before "
       "the machine was held: no hold",
       {"feed", "choose", "stage", "hold"}},
      {"handed over", [](ScriptedSteps&) {}, "Handed orchestrator 15.4.0 to the supervisor to install",
       {"feed", "choose", "stage", "hold", "hand_over 15.4.0"}},
  };
  Runtime runtime(1, 1);
  for (const auto& c : cases) {
    ScriptedSteps steps;
    // Set before the script runs, so cases that don't care about the switch see it on throughout.
    steps.switch_reads = {true};
    c.script(steps);
    // get() blocks until the coroutine is done, which keeps steps alive for as long as the check
    // refers to it and makes its log complete before it is read.
    auto outcome = asio::co_spawn(runtime.executor(), check_and_update(steps), asio::use_future).get();
    EXPECT_EQ(outcome.message(), c.outcome) << c.what;
    EXPECT_EQ(steps.calls, c.calls) << c.what;
  }
}

TEST(VersionToUpdateTo, OnlyAFeedVersionAboveTheInstalledOneOfThisBuild) {
  auto feed = parse_feed(
      R"({"sequence":1,"releases":[{"version":"15.4.0","minDesktop":"1.0.0","builds":["x86_64"],"promotedAt":"t"}]})");
  ASSERT_TRUE(feed);
  const auto app = v("2.0.0"), baseline = v("15.3.0");
  auto installed = [](const char* build, const char* version) {
    return std::optional<InstalledOrchestrator>(InstalledOrchestrator{build, v(version), Source::Baseline});
  };
  EXPECT_EQ(version_to_update_to(&*feed, app, "x86_64", baseline, {}, installed("x86_64", "15.3.0"))->to_string(), "15.4.0");
  // The feed's 15.4.0 is already installed, and equal is not above.
  EXPECT_FALSE(version_to_update_to(&*feed, app, "x86_64", baseline, {}, installed("x86_64", "15.4.0")));
  // An install of another build gets no update, though 15.4.0 is newer than its 15.3.0.
  EXPECT_FALSE(version_to_update_to(&*feed, app, "x86_64", baseline, {}, installed("aarch64", "15.3.0")));
  EXPECT_FALSE(version_to_update_to(&*feed, app, "x86_64", baseline, {}, std::nullopt));
  // With 15.4.0 excluded, what remains is the baseline 15.3.0, which is no higher than the
  // installed version.
  EXPECT_FALSE(version_to_update_to(&*feed, app, "x86_64", baseline, {v("15.4.0")}, installed("x86_64", "15.3.0")));
}

}  // namespace
}  // namespace corvanta::orchestrator_update
