/*
 * The parts of the command table that need no template: how a Responder settles its call, the
 * strict readers of JSON values, the rejection texts, and the start of a command by name. dispatch
 * hands the call to the entry's runner, whose argument readers call ArgTraits; a failed parse
 * yields only the problem, which the reader wraps with the key and command.
 */
#include "shell/command_table.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/runtime.hpp"

namespace corvanta::shell {

using nlohmann::json;

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call held so far is rejected before its sink is overwritten, or its page would wait
    // forever. The self-assignment test above keeps a pending call from being rejected by its own
    // move.
    if (sink_) sink_(fail("the call was dropped before it was answered"));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  // Destructors are noexcept by default, so an exception escaping the sink here would end the
  // program; the sink therefore runs inside the guard.
  panic::guard([&] { sink(fail("the call was dropped before it was answered")); });
}

void Responder::operator()(Answer answer) {
  if (!sink_) return;
  // The member is emptied before the sink runs, so a second answer given from within the sink is
  // dropped.
  auto sink = std::exchange(sink_, nullptr);
  sink(std::move(answer));
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view problem) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, problem);
}

std::string state_not_managed_text(std::string_view key, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`: the application registered none of its type",
                     key, command);
}

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string describe_json_kind(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("the boolean {}", value.get<bool>());
    // dump() keeps the quotes, so a boolean argument sent as text reads: expected a boolean, found
    // the text "true".
    case json::value_t::string: return fmt::format("the text {}", value.dump());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return fmt::format("the number {}", value.dump());
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    default: return "an unreadable value";
  }
}

namespace {
std::unexpected<Error> expected_but(std::string_view wanted, const json& value) {
  return failf("expected {}, found {}", wanted, describe_json_kind(value));
}
}  // namespace

Result<std::string> ArgTraits<std::string>::parse(const json& v) {
  if (!v.is_string()) return expected_but("a text", v);
  return v.get<std::string>();
}

Result<bool> ArgTraits<bool>::parse(const json& v) {
  if (!v.is_boolean()) return expected_but("a boolean", v);
  return v.get<bool>();
}

Result<std::int64_t> ArgTraits<std::int64_t>::parse(const json& v) {
  // Unsigned values also count as integers below, and get() would wrap a large one:
  // 9223372036854775808 would become the lowest negative number.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return expected_but("a whole number that fits 64 bits", v);
  // A number written with a fraction, such as 1.0, is stored as a float and refused.
  if (!v.is_number_integer()) return expected_but("a whole number", v);
  return v.get<std::int64_t>();
}

Result<std::uint64_t> ArgTraits<std::uint64_t>::parse(const json& v) {
  // The JSON parser stores 5 as unsigned and -1 as signed, so this one test refuses both negatives
  // and fractions. A json value built in C++ from a signed int is refused too, even when positive.
  if (!v.is_number_unsigned()) return expected_but("a whole number of at least 0", v);
  return v.get<std::uint64_t>();
}

Result<double> ArgTraits<double>::parse(const json& v) {
  if (!v.is_number()) return expected_but("a number", v);
  return v.get<double>();
}

Result<std::map<std::string, std::string>> ArgTraits<std::map<std::string, std::string>>::parse(
    const json& v) {
  if (!v.is_object()) return expected_but("an object of texts", v);
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : v.items()) {
    // One value that is not a text refuses the whole map, naming its key.
    if (!value.is_string())
      return failf("expected a text under \"{}\", found {}", key, describe_json_kind(value));
    out.emplace(key, value.get<std::string>());
  }
  return out;
}

Result<json> ArgTraits<json>::parse(const json& v) {
  if (v.is_null()) return expected_but("a value", v);
  return v;
}

Result<WindowArg::value_type> WindowArg::read(const CallScope& scope) const {
  // Refusing here means a body that asks for the window never receives a null pointer.
  if (!scope.call.window)
    return failf("command `{}` needs the calling window, and the call names none", scope.call.command);
  return scope.call.window;
}

std::optional<Runs> CommandTable::runs(std::string_view name) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return std::nullopt;
  return it->second.runs;
}

bool CommandTable::dispatch(Invocation& call, AppHandle& app) const {
  auto it = commands_.find(call.command);
  if (it == commands_.end()) return false;
  if (call.args.is_null()) call.args = json::object();
  // The runner takes the call by value, so the caller's object is moved from after this line. On
  // the early return above it is untouched and can still be answered.
  it->second.run(std::move(call), app);
  return true;
}

void CommandTable::spawn_task(AppHandle& app, asio::awaitable<void> task) { app.runtime().spawn(std::move(task)); }

// The exception itself goes to panic::report only; the page sees just the command's name in a
// general text.
std::string CommandTable::failure_text(std::string_view command, std::exception_ptr error) {
  panic::report(error);
  return fmt::format("Command {} failed unexpectedly", command);
}

}  // namespace corvanta::shell
