// Waits in a coroutine for an answer that arrives through a callback (a dialog's response on
// the main thread, for example). `start` gets the callback; its first call resumes the
// coroutine on its own executor, later calls are ignored.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace corvanta::shell::plugins {

template <typename T, typename Start>
asio::awaitable<T> await_callback(Start start) {
  // It sits in the caller's co_await expression, whose temporaries g++ 12 may destroy twice.
  static_assert(std::is_trivially_destructible_v<Start>, "capture by reference");
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(
      [](auto handler, Start start) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto once = std::make_shared<std::atomic<bool>>(false);
        start(std::function<void(T)>([shared, once](T value) {
          if (once->exchange(true)) return;
          auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, [shared, value = std::move(value)]() mutable { std::move (*shared)(std::move(value)); });
        }));
      },
      asio::use_awaitable, std::move(start));
}

}  // namespace corvanta::shell::plugins
