// Errors are values: every fallible operation answers a Result<T, E>, the project's own
// [[nodiscard]] form of std::expected. A caller that really has nothing to do with an outcome
// says so with `(void)`; every other result is looked at.
//
//   Result<Settings> read_settings(const fs::path& path) {
//     auto text = CORVANTA_TRY(fs_util::read_file(path));   // passes a failure on
//     if (text.empty()) return failf("{} is empty", path.string());
//     return Settings{...};
//   }
//
// g++ 12's std::expected has no monadic members, so the free and_then / transform / map_error
// below stand in for them.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace corvanta {

// The error of modules that need nothing more than a text for the caller, and, where one is
// known, the system error that caused it. `message()` is the text to show or log.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::error_code code) : message_(std::move(message)), code_(code) {}

  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  const std::string& message() const { return message_; }
  // The system error behind the failure; empty (false) when there is none.
  std::error_code code() const { return code_; }

  bool operator==(const Error&) const = default;
  // Compares the text alone, as a page or a log line would see it.
  friend bool operator==(const Error& error, std::string_view text) { return error.message_ == text; }
  friend std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message_; }

 private:
  std::string message_;
  std::error_code code_;
};

template <typename T, typename E = Error>
class [[nodiscard]] Result : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

namespace detail {
// What f answers when called with the value of an expected<T, E> (nothing for void).
template <typename F, typename T>
struct value_invoke {
  using type = std::invoke_result_t<F, T&&>;
};
template <typename F>
struct value_invoke<F, void> {
  using type = std::invoke_result_t<F>;
};
template <typename F, typename T>
using value_invoke_t = typename value_invoke<F, T>::type;

template <typename R>
struct as_result {
  using type = R;
};
template <typename T, typename E>
struct as_result<std::expected<T, E>> {
  using type = Result<T, E>;
};
}  // namespace detail

// and_then(r, f): f(value) -> Result<U, E>, run only on success.
template <typename T, typename E, typename F>
auto and_then(std::expected<T, E>&& r, F&& f) {
  using R = typename detail::as_result<std::remove_cvref_t<detail::value_invoke_t<F, T>>>::type;
  if (!r) return R(std::unexpect, std::move(r).error());
  if constexpr (std::is_void_v<T>) return R(std::forward<F>(f)());
  else return R(std::forward<F>(f)(std::move(*r)));
}

// transform(r, f): f(value) -> U, wrapped back into a Result<U, E>.
template <typename T, typename E, typename F>
auto transform(std::expected<T, E>&& r, F&& f) {
  using U = detail::value_invoke_t<F, T>;
  using R = Result<U, E>;
  if (!r) return R(std::unexpect, std::move(r).error());
  if constexpr (std::is_void_v<T>) {
    if constexpr (std::is_void_v<U>) { std::forward<F>(f)(); return R(); }
    else return R(std::forward<F>(f)());
  } else {
    if constexpr (std::is_void_v<U>) { std::forward<F>(f)(std::move(*r)); return R(); }
    else return R(std::forward<F>(f)(std::move(*r)));
  }
}

// map_error(r, f): f(error) -> E2.
template <typename T, typename E, typename F>
auto map_error(std::expected<T, E>&& r, F&& f) {
  using E2 = std::invoke_result_t<F, E&&>;
  using R = Result<T, E2>;
  if (r) {
    if constexpr (std::is_void_v<T>) return R();
    else return R(std::move(*r));
  }
  return R(std::unexpect, std::forward<F>(f)(std::move(r).error()));
}

}  // namespace corvanta

// CORVANTA_TRY(expr): evaluates a Result; on failure returns its error from the enclosing
// function (which must answer a compatible Result); otherwise yields the value.
#define CORVANTA_TRY(expr)                                                 \
  ({                                                                       \
    auto&& corvanta_try_r_ = (expr);                                       \
    if (!corvanta_try_r_) return std::unexpected(std::move(corvanta_try_r_).error()); \
    std::move(corvanta_try_r_).value();                                    \
  })

// CORVANTA_TRY_VOID(expr): the same for Results without a value.
#define CORVANTA_TRY_VOID(expr)                                            \
  do {                                                                     \
    auto&& corvanta_try_r_ = (expr);                                       \
    if (!corvanta_try_r_) return std::unexpected(std::move(corvanta_try_r_).error()); \
  } while (0)
