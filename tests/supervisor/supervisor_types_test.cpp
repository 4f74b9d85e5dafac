// The supervisor's vocabulary: wait statuses, reason names and the exact JSON the web
// interface receives.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orchestrator/supervisor_types.hpp"

namespace corvanta::orchestrator {
namespace {

using State = SupervisorState;

// A raw wait status packs two things: the low seven bits hold the terminating signal, and the next
// eight hold the exit code when those bits are zero. So 256 is 1 << 8 and reads as exit code 1,
// while plain 1 reads as signal 1, SIGHUP.
TEST(DescribeExit, ReadsEveryKindOfWaitStatus) {
  struct Case {
    std::int32_t status;
    ExitDescription expected;
  };
  // Rows 5 and 126 pin the fallback: a signal without a name in the table still keeps its number
  // in the description. 126 is the highest value the seven bits can hold before 0x7f, which means
  // stopped. The row -1 has every bit set, so its low seven bits are 0x7f as well.
  const Case cases[] = {
      {0, {0, std::nullopt, "exited with code 0"}},
      {256, {1, std::nullopt, "exited with code 1"}},
      {255 << 8, {255, std::nullopt, "exited with code 255"}},
      {9, {std::nullopt, "SIGKILL", "was terminated by signal 9 (SIGKILL)"}},
      {11, {std::nullopt, "SIGSEGV", "was terminated by signal 11 (SIGSEGV)"}},
      {15, {std::nullopt, "SIGTERM", "was terminated by signal 15 (SIGTERM)"}},
      {1, {std::nullopt, "SIGHUP", "was terminated by signal 1 (SIGHUP)"}},
      {2, {std::nullopt, "SIGINT", "was terminated by signal 2 (SIGINT)"}},
      {3, {std::nullopt, "SIGQUIT", "was terminated by signal 3 (SIGQUIT)"}},
      {6, {std::nullopt, "SIGABRT", "was terminated by signal 6 (SIGABRT)"}},
      {13, {std::nullopt, "SIGPIPE", "was terminated by signal 13 (SIGPIPE)"}},
      {5, {std::nullopt, "unnamed signal", "was terminated by signal 5 (unnamed signal)"}},
      {126, {std::nullopt, "unnamed signal", "was terminated by signal 126 (unnamed signal)"}},
      // A core dump flag (bit 7) does not change the signal.
      {0x80 | 6, {std::nullopt, "SIGABRT", "was terminated by signal 6 (SIGABRT)"}},
      // Stopped processes: low seven bits all ones, whatever the rest says.
      {0x7f, {std::nullopt, std::nullopt, "stopped for a reason the app cannot read"}},
      {(19 << 8) | 0x7f, {std::nullopt, std::nullopt, "stopped for a reason the app cannot read"}},
      {-1, {std::nullopt, std::nullopt, "stopped for a reason the app cannot read"}},
  };
  // The rows share one expectation line, so the status is added to the failure message to tell
  // which row broke.
  for (const auto& c : cases) EXPECT_EQ(describe_exit(c.status), c.expected) << "status " << c.status;
}

// Each reason has three spellings with different readers: the JSON name goes to the web interface,
// the text goes into sentences such as "was stopped to restart it (recovery key restore)", and the
// debug name appears inside a state's debug form.
TEST(RestartReasonNames, JsonTextAndDebugFormsOfEveryReason) {
  struct Case {
    RestartReason reason;
    std::string_view json, text, debug;
  };
  // The loop checks just the rows listed, so a new reason goes untested until it gets a row here.
  const Case cases[] = {
      {RestartReason::AppStart, "appStart", "app start", "AppStart"},
      {RestartReason::ConfigChange, "configChange", "configuration change", "ConfigChange"},
      {RestartReason::Update, "update", "orchestrator update", "Update"},
      {RestartReason::Crash, "crash", "crash", "Crash"},
      {RestartReason::Unresponsive, "unresponsive", "unresponsive", "Unresponsive"},
      {RestartReason::Shutdown, "shutdown", "app shutdown", "Shutdown"},
      {RestartReason::KeyRestore, "keyRestore", "recovery key restore", "KeyRestore"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_name(c.reason), c.json);
    EXPECT_EQ(text(c.reason), c.text);
    EXPECT_EQ(debug_name(c.reason), c.debug);
    // The JSON library writes an enum as a number unless a conversion is supplied. This line
    // checks that such a conversion exists and agrees with json_name: Crash must dump as "crash"
    // with its quotes, not as an integer.
    EXPECT_EQ(nlohmann::ordered_json(c.reason).dump(), "\"" + std::string(c.json) + "\"");
  }
}

// The JSON is compared as text, so the order of the keys counts as well as their values. JSON keys
// are camel case (inSecs) while the debug form uses the field names (in_secs).
TEST(SupervisorStateForms, JsonPutsStatusFirstAndDebugFormNamesTheFields) {
  struct Case {
    State state;
    std::string json;
    std::string debug;
  };
  // Fields of one state get different values where they could be mixed up: with attempt 2 and
  // delay 15, swapped fields would show at once.
  const Case cases[] = {
      {State::Unmanaged{}, R"j({"status":"unmanaged"})j", "Unmanaged"},
      {State::Starting{}, R"j({"status":"starting"})j", "Starting"},
      {State::Running{4242}, R"j({"status":"running","pid":4242})j", "Running {pid: 4242}"},
      {State::Relaunching{2, 15, RestartReason::Unresponsive},
       R"j({"status":"relaunching","attempt":2,"inSecs":15,"reason":"unresponsive"})j",
       "Relaunching {attempt: 2, in_secs: 15, reason: Unresponsive}"},
      {State::Stopped{3, true}, R"j({"status":"stopped","attempts":3,"relaunchEnabled":true})j",
       "Stopped {attempts: 3, relaunch_enabled: true}"},
      {State::Stopped{0, false}, R"j({"status":"stopped","attempts":0,"relaunchEnabled":false})j",
       "Stopped {attempts: 0, relaunch_enabled: false}"},
      {State::ShuttingDown{}, R"j({"status":"shuttingDown"})j", "ShuttingDown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(c.state), c.json);
    EXPECT_EQ(c.state.debug(), c.debug);
  }
}

// Equality covers the kind of state and its fields. Each unequal pair with fields differs in
// exactly one of them, so a comparison that forgot that field would fail here.
TEST(SupervisorStateForms, StatesAreTheSameOnlyWithTheSameFields) {
  EXPECT_EQ(State(State::Running{7}), State(State::Running{7}));
  EXPECT_NE(State(State::Running{7}), State(State::Running{8}));
  EXPECT_NE(State(State::Relaunching{1, 0, RestartReason::Crash}),
            State(State::Relaunching{1, 0, RestartReason::Unresponsive}));
  EXPECT_NE(State(State::Stopped{0, true}), State(State::Stopped{3, true}));
  EXPECT_NE(State(State::Stopped{0, true}), State(State::Stopped{0, false}));
  // Neither state has fields, so the kind alone must tell them apart.
  EXPECT_NE(State(State::Starting{}), State(State::Unmanaged{}));
}

// A missing exit report is written as null and its key stays, so a reader of the event can rely on
// lastExit being present.
TEST(SupervisorEventJson, BeforeAnyExitLastExitIsNull) {
  EXPECT_EQ(to_json_text(SupervisorEvent{State::Starting{}, 0, std::nullopt}),
            R"j({"state":{"status":"starting"},"attempts":0,"lastExit":null})j");
}

TEST(SupervisorEventJson, AfterAFirstCrashEveryFieldIsWrittenInOrderWithNulls) {
  // A process ended by a signal has no exit code, and one that crashed by itself has no restart
  // reason behind it, so exitCode and causedBy must both come out as null.
  ExitReport crash{4242, std::nullopt, "SIGSEGV", 12, std::nullopt, "was terminated by signal 11 (SIGSEGV)"};
  // The raw strings need the delimiter j because the description ends in )" and that would close a
  // plain raw string early.
  EXPECT_EQ(to_json_text(SupervisorEvent{State::Relaunching{1, 0, RestartReason::Crash}, 1, crash}),
            R"j({"state":{"status":"relaunching","attempt":1,"inSecs":0,"reason":"crash"},"attempts":1,)j"
            R"j("lastExit":{"pid":4242,"exitCode":null,"signal":"SIGSEGV","uptimeSecs":12,"causedBy":null,)j"
            R"j("description":"was terminated by signal 11 (SIGSEGV)"}})j");

  // The opposite case to the crash: exit code and cause are set and the signal is null. Together
  // the two reports show each optional field both filled and null. Exit code 0 must be written as
  // 0 and not be taken for a missing value.
  ExitReport stopped{7, 0, std::nullopt, 400, RestartReason::KeyRestore, "was stopped to restart it (recovery key restore)"};
  EXPECT_EQ(to_json_text(SupervisorEvent{State::Starting{}, 0, stopped}),
            R"j({"state":{"status":"starting"},"attempts":0,"lastExit":{"pid":7,"exitCode":0,"signal":null,)j"
            R"j("uptimeSecs":400,"causedBy":"keyRestore","description":"was stopped to restart it (recovery key restore)"}})j");
}

}  // namespace
}  // namespace corvanta::orchestrator
