// The table of the client's own native commands, which the web interface calls by name with a
// JSON object of arguments. Each module adds its commands with `CommandTable::add`: a name,
// where it runs (at once on the main thread, or as a task on the shared runtime), the
// arguments to read in order (JSON arguments by key with strict type checks, and what the
// shell supplies: the application handle, the calling window, managed state), and a body
// answering a JSON value or a rejection text:
//
//   table.add("set_orchestrator_background_updates", Runs::main,
//             [](bool enabled, std::shared_ptr<BackgroundUpdates> updates) -> Answer {
//               updates->set(enabled);
//               return ok();
//             },
//             arg<bool>("enabled"), state<BackgroundUpdates>("backgroundUpdates"));
//
// The first argument that fails rejects the call and the body does not run. A task body may
// also be a coroutine answering asio::awaitable<Answer>. Every call is settled exactly once.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/app_handle.hpp"
#include "base/result.hpp"

namespace corvanta::shell {

// A command's answer: a JSON value, or the rejection (its message() is the text the page sees). Answers keep their members in the
// order the body wrote them (records such as SupervisorEvent and ProxyConfig have a fixed order).
using Answer = Result<nlohmann::ordered_json>;

// The JSON form of a body's value: its own ordered form where it has one.
template <typename T>
nlohmann::ordered_json answer_json(T&& value) {
  if constexpr (std::is_constructible_v<nlohmann::ordered_json, T&&>) return nlohmann::ordered_json(std::forward<T>(value));
  else return nlohmann::ordered_json(nlohmann::json(std::forward<T>(value)));
}

inline Answer ok(nlohmann::ordered_json value = nullptr) { return Answer(std::move(value)); }
inline std::unexpected<Error> reject(std::string text) { return fail(std::move(text)); }
// A module's result as an answer: its value's JSON form, or its error's text.
template <typename T, typename E>
Answer answer_from(Result<T, E> result) {
  if (!result) {
    if constexpr (requires { result.error().message(); }) return reject(result.error().message());
    else return reject(std::string(result.error()));
  }
  if constexpr (std::is_void_v<T>) return ok();
  else return ok(answer_json(std::move(*result)));
}

// The window a call came from. `label` may be read on any thread, the rest on the main thread.
class CallerWindow {
 public:
  virtual ~CallerWindow() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
};

// Settles one call: the first answer goes to the sink, later ones are dropped. A call dropped
// without an answer (its task never ran) is rejected, so no promise of the page is left hanging.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;
  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void operator()(Answer answer);
  bool settled() const { return !sink_; }

 private:
  Sink sink_;
};

struct Invocation {
  std::string command;
  nlohmann::json args = nlohmann::json::object();  // null counts as an empty object
  std::shared_ptr<CallerWindow> window;
  std::string page;  // address of the calling page
  Responder respond;
};

// What an argument reader sees of the call.
struct CallScope {
  const Invocation& call;
  AppHandle& app;
};

// "invalid args `{key}` for command `{command}`: {problem}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view problem);
// "state not managed for field `{key}` on command `{command}`: ..."
std::string state_not_managed_text(std::string_view key, std::string_view command);
// "Command {name} not found"
std::string not_found_text(std::string_view command);

// How a JSON argument becomes a value of type T; no coercion ("true" is no boolean). Records
// take their own from_json; a failure there is reported as an argument failure.
std::string describe_json_kind(const nlohmann::json& value);  // "null", "a text", "an object" ...

template <typename T>
struct ArgTraits {
  static Result<T> parse(const nlohmann::json& value) {
    try {
      return value.get<T>();
    } catch (const std::exception& e) {
      std::string text = e.what();
      if (text.starts_with("[json.exception.")) text.erase(0, text.find("] ") + 2);
      return fail(std::move(text));
    }
  }
};
template <>
struct ArgTraits<std::string> {
  static Result<std::string> parse(const nlohmann::json& v);
};
template <>
struct ArgTraits<bool> {
  static Result<bool> parse(const nlohmann::json& v);
};
template <>
struct ArgTraits<std::int64_t> {
  static Result<std::int64_t> parse(const nlohmann::json& v);
};
template <>
struct ArgTraits<std::uint64_t> {
  static Result<std::uint64_t> parse(const nlohmann::json& v);
};
template <>
struct ArgTraits<double> {
  static Result<double> parse(const nlohmann::json& v);
};
template <>
struct ArgTraits<std::map<std::string, std::string>> {
  static Result<std::map<std::string, std::string>> parse(const nlohmann::json& v);
};
template <>
struct ArgTraits<nlohmann::json> {  // any JSON value but null
  static Result<nlohmann::json> parse(const nlohmann::json& v);
};

// ---- argument readers ---------------------------------------------------------------------

template <typename T>
struct RequiredArg {
  using value_type = T;
  std::string key;
  Result<T> read(const CallScope& scope) const {
    const auto& args = scope.call.args;
    auto it = args.is_object() ? args.find(key) : args.end();
    if (it == args.end()) return fail(invalid_args_text(key, scope.call.command, "the value is missing"));
    auto value = ArgTraits<T>::parse(*it);
    if (!value) return fail(invalid_args_text(key, scope.call.command, value.error().message()));
    return value;
  }
};

template <typename T>
struct OptionalArg {
  using value_type = std::optional<T>;
  std::string key;
  Result<std::optional<T>> read(const CallScope& scope) const {
    const auto& args = scope.call.args;
    auto it = args.is_object() ? args.find(key) : args.end();
    if (it == args.end() || it->is_null()) return std::optional<T>();
    auto value = ArgTraits<T>::parse(*it);
    if (!value) return fail(invalid_args_text(key, scope.call.command, value.error().message()));
    return std::optional<T>(std::move(*value));
  }
};

template <typename T>
struct StateArg {
  using value_type = std::shared_ptr<T>;
  std::string key;
  Result<std::shared_ptr<T>> read(const CallScope& scope) const {
    auto value = scope.app.template try_state<T>();
    if (!value) return fail(state_not_managed_text(key, scope.call.command));
    return value;
  }
};

struct AppArg {
  using value_type = std::reference_wrapper<AppHandle>;
  Result<value_type> read(const CallScope& scope) const { return std::ref(scope.app); }
};

struct WindowArg {
  using value_type = std::shared_ptr<CallerWindow>;
  Result<value_type> read(const CallScope& scope) const;
};

template <typename T>
RequiredArg<T> arg(std::string key) { return {std::move(key)}; }
template <typename T>
OptionalArg<T> optional_arg(std::string key) { return {std::move(key)}; }
template <typename T>
StateArg<T> state(std::string key) { return {std::move(key)}; }
inline AppArg app() { return {}; }
inline WindowArg window() { return {}; }

enum class Runs { main, task };

class CommandTable {
 public:
  template <typename Body, typename... Readers>
  void add(std::string name, Runs runs, Body body, Readers... readers);

  bool contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }
  std::optional<Runs> runs(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }

  // Runs a call of a command in the table: a "main" command here and now, a "task" command as
  // a new task on the application's runtime (this returns at once). Answers false, leaving the
  // call unsettled, when the name is not in the table.
  bool dispatch(Invocation& call, AppHandle& app) const;

 private:
  using Runner = std::function<void(Invocation, AppHandle&)>;
  struct Entry {
    Runs runs;
    Runner run;
  };

  template <typename Body, typename... Readers>
  struct Spec {
    Body body;
    std::tuple<Readers...> readers;
  };

  // Reads the arguments in order; the first failure is the rejection.
  template <typename Body, typename... Readers>
  static Result<std::tuple<typename Readers::value_type...>> read_all(
      const Spec<Body, Readers...>& spec, const CallScope& scope);
  template <typename Body, typename... Readers>
  static Answer run_now(const Spec<Body, Readers...>& spec, Invocation& call, AppHandle& app);
  template <typename Body, typename... Readers>
  static asio::awaitable<void> run_task(std::shared_ptr<const Spec<Body, Readers...>> spec, Invocation call,
                                        AppHandle* app);

  static void spawn_task(AppHandle& app, asio::awaitable<void> task);
  static std::string failure_text(std::string_view command, std::exception_ptr error);

  std::map<std::string, Entry, std::less<>> commands_;
};

// ---- implementation ---------------------------------------------------------------------------

template <typename Body, typename... Readers>
Result<std::tuple<typename Readers::value_type...>> CommandTable::read_all(
    const Spec<Body, Readers...>& spec, const CallScope& scope) {
  std::tuple<std::optional<typename Readers::value_type>...> slots;
  std::optional<Error> failure;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          if (failure) return;
          auto value = std::get<I>(spec.readers).read(scope);
          if (!value) failure = Error(std::move(value).error());
          else std::get<I>(slots).emplace(std::move(*value));
        }(),
        ...);
  }(std::index_sequence_for<Readers...>{});
  if (failure) return std::unexpected(std::move(*failure));
  return std::apply([](auto&... s) { return std::tuple<typename Readers::value_type...>(std::move(*s)...); }, slots);
}

template <typename Body, typename... Readers>
Answer CommandTable::run_now(const Spec<Body, Readers...>& spec, Invocation& call, AppHandle& app) {
  auto values = read_all(spec, CallScope{call, app});
  if (!values) return std::unexpected(std::move(values).error());
  return std::apply(spec.body, std::move(*values));
}

template <typename Body, typename... Readers>
asio::awaitable<void> CommandTable::run_task(std::shared_ptr<const Spec<Body, Readers...>> spec, Invocation call,
                                             AppHandle* app) {
  using BodyResult = std::invoke_result_t<const Body&, typename Readers::value_type...>;
  std::exception_ptr error;
  try {
    auto values = read_all(*spec, CallScope{call, *app});
    if (!values) {
      call.respond(std::unexpected(std::move(values).error()));
      co_return;
    }
    if constexpr (std::is_same_v<BodyResult, asio::awaitable<Answer>>) {
      call.respond(co_await std::apply(spec->body, std::move(*values)));
    } else {
      call.respond(std::apply(spec->body, std::move(*values)));
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) call.respond(fail(failure_text(call.command, error)));
}

template <typename Body, typename... Readers>
void CommandTable::add(std::string name, Runs runs, Body body, Readers... readers) {
  using BodyResult = std::invoke_result_t<const Body&, typename Readers::value_type...>;
  static_assert(std::is_same_v<BodyResult, Answer> || std::is_same_v<BodyResult, asio::awaitable<Answer>>,
                "a command body answers Answer (or, for a task, asio::awaitable<Answer>)");
  auto spec = std::make_shared<const Spec<Body, Readers...>>(Spec<Body, Readers...>{std::move(body), {std::move(readers)...}});
  Runner runner;
  if (runs == Runs::main) {
    if constexpr (std::is_same_v<BodyResult, Answer>) {
      runner = [spec](Invocation call, AppHandle& app) {
        Answer answer;
        try {
          answer = run_now(*spec, call, app);
        } catch (...) {
          answer = fail(failure_text(call.command, std::current_exception()));
        }
        call.respond(std::move(answer));
      };
    } else {
      throw std::logic_error("a command running on the main thread cannot be a coroutine");
    }
  } else {
    runner = [spec](Invocation call, AppHandle& app) { spawn_task(app, run_task(spec, std::move(call), &app)); };
  }
  commands_.insert_or_assign(std::move(name), Entry{runs, std::move(runner)});
}

}  // namespace corvanta::shell
