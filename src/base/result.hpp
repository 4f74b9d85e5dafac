// Errors are values: every fallible operation answers a Result<T, E> (std::expected).
// g++ 12's std::expected has no monadic members, so the few helpers below stand in.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace corvanta {

// The plain error of modules that need nothing more than a text for the caller.
struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}

  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  const std::string& text() const { return message; }
  bool operator==(const Error&) const = default;
};

template <typename T, typename E = Error>
using Result = std::expected<T, E>;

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
}  // namespace detail

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// and_then(r, f): f(value) -> Result<U, E>, run only on success.
template <typename T, typename E, typename F>
auto and_then(std::expected<T, E>&& r, F&& f) {
  using R = detail::value_invoke_t<F, T>;
  if (!r) return R(std::unexpect, std::move(r).error());
  if constexpr (std::is_void_v<T>) return std::forward<F>(f)();
  else return std::forward<F>(f)(std::move(*r));
}

// transform(r, f): f(value) -> U, wrapped back into a Result<U, E>.
template <typename T, typename E, typename F>
auto transform(std::expected<T, E>&& r, F&& f) {
  using U = detail::value_invoke_t<F, T>;
  using R = std::expected<U, E>;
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
  using R = std::expected<T, E2>;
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
