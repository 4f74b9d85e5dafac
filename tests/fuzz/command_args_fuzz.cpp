// The command table's argument decoding: a call runs its body exactly when every argument has its
// type (no coercion: "true" is no boolean, 1.0 no whole number), the body gets the very values
// sent, and any other call is refused with the text naming the argument.
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "fuzz_app.hpp"
#include "fuzz_check.hpp"
#include "shell/command_table.hpp"

using namespace corvanta;
using namespace corvanta::shell;
using nlohmann::json;

namespace {

// Feeds arbitrary JSON as the arguments of one command and compares the outcome with a separate
// judgement of whether they are well typed. The table, built once and reused for all inputs, holds
// a single command whose body sends back what it was given. The fuzz target dispatches the call,
// works out from the same JSON whether the body should have run, and then checks either the
// refusal or the echoed values. The descriptors after the body match its parameters by position,
// so both lists must keep the same order.
const CommandTable& commands() {
  static const CommandTable table = [] {
    CommandTable t;
    t.add("typed", Runs::main,
          [](std::string s, bool b, std::optional<std::int64_t> n, std::optional<std::uint64_t> u, std::optional<double> d,
             std::optional<std::map<std::string, std::string>> m) -> Answer {
            nlohmann::ordered_json out;
            out["s"] = s;
            out["b"] = b;
            // An empty optional becomes null, which is how the target sees that an argument was
            // left out.
            out["n"] = n ? json(*n) : json();
            out["u"] = u ? json(*u) : json();
            out["d"] = d ? json(*d) : json();
            out["m"] = m ? json(*m) : json();
            return ok(std::move(out));
          },
          arg<std::string>("s"), arg<bool>("b"), optional_arg<std::int64_t>("n"), optional_arg<std::uint64_t>("u"),
          optional_arg<double>("d"), optional_arg<std::map<std::string, std::string>>("m"));
    return t;
  }();
  return table;
}

// The contains test must come first, because reading a missing key of a const json object is
// undefined.
bool absent(const json& args, const char* key) { return !args.contains(key) || args[key].is_null(); }

// An empty object passes, as it holds no value that is not a string.
bool text_map(const json& v) {
  if (!v.is_object()) return false;
  for (const auto& [k, x] : v.items())
    if (!x.is_string()) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::QuietApp app;
  auto args = json::parse(fuzz::text_of(data, size), nullptr, false);
  if (args.is_discarded()) return 0;

  Invocation call;
  call.command = "typed";
  // A copy, so the values sent are still at hand for the comparison after the dispatch.
  call.args = args;
  std::optional<Answer> answer;
  call.respond = Responder([&](Answer a) { answer = std::move(a); });
  FUZZ_CHECK(commands().dispatch(call, app), "the command is in the table");
  FUZZ_CHECK(answer.has_value(), "a main-thread call is answered at once");

  // Null in place of the arguments counts as an empty object, which is then refused because "s" is
  // missing.
  const json a = args.is_null() ? json::object() : args;
  // The parser stores non-negative whole numbers as unsigned, so the upper limit needs its own
  // test: 9223372036854775807 fits and 9223372036854775808 does not. A larger number that
  // overflows 64 bits is parsed as floating point and fails the integer test.
  bool fits_int64 = a.is_object() && (absent(a, "n") || a["n"].is_number_integer()) &&
                    !(a.contains("n") && a["n"].is_number_unsigned() &&
                      a["n"].get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()));
  // Here -1 is right for "n" but not for "u", while 5 fits "n", "u" and "d" alike.
  bool well_typed = a.is_object() && a.contains("s") && a["s"].is_string() && a.contains("b") && a["b"].is_boolean() &&
                    fits_int64 && (absent(a, "u") || a["u"].is_number_unsigned()) &&
                    (absent(a, "d") || a["d"].is_number()) && (absent(a, "m") || text_map(a["m"]));
  FUZZ_CHECK(answer->has_value() == well_typed, "the body runs exactly when every argument has its type");
  if (!well_typed) {
    FUZZ_CHECK(answer->error().message().starts_with("invalid args `"), "a refusal names the argument");
    return 0;
  }
  // The first star opens the optional and the second the successful answer.
  const json out = json(**answer);
  FUZZ_CHECK(out["s"] == a["s"] && out["b"] == a["b"], "the body gets the very values sent");
  // Numbers compare by value, so a signed 5 from the body equals the unsigned 5 that was parsed.
  FUZZ_CHECK(absent(a, "n") ? out["n"].is_null() : out["n"] == a["n"], "the whole number sent");
  FUZZ_CHECK(absent(a, "u") ? out["u"].is_null() : out["u"] == a["u"], "the unsigned number sent");
  FUZZ_CHECK(absent(a, "m") ? out["m"].is_null() : out["m"] == a["m"], "the texts sent");
  return 0;
}
