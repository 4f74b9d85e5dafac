// The HTTP client of the update roads: the settings every request to the download server shares
// (proxy, CA bundle, time-outs), threads of its own for the blocking sends, so that eight
// downloads at a time never hold the runtime's blocking pool, and the clock their retries wait
// on. Shared by reference counting among the tasks of one install.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/clock.hpp"
#include "base/http_client.hpp"
#include "base/result.hpp"

namespace corvanta::orchestrator_update {

class UpdateClient {
 public:
  struct Options {
    std::optional<http::Proxy> proxy;
    std::optional<std::filesystem::path> ca_file;  // none: the system store
    http::Timeouts timeouts;
    unsigned threads = 8;  // sends that may run at once
  };

  UpdateClient(Clock& clock, Options options);
  ~UpdateClient();  // waits for sends still running
  UpdateClient(const UpdateClient&) = delete;
  UpdateClient& operator=(const UpdateClient&) = delete;

  Clock& clock() const { return clock_; }
  const Options& options() const { return options_; }

  // A GET of `url` with the client's proxy, CA bundle and time-outs.
  http::Request request(std::string url) const;

  // Sends on the client's threads and resumes the calling coroutine on its own executor. A
  // coroutine that stops waiting leaves the send running until it ends or `cancelled` says so.
  asio::awaitable<Result<http::Response, http::Error>> send(http::Request request) const;

  // The client's threads, for the blocking work that goes with a download (unpacking what it
  // fetched): an object task either sends or unpacks, so eight of them keep eight threads busy
  // and never the runtime's blocking pool.
  asio::thread_pool& threads() const { return threads_; }

  // The same as one GET of `url` with no extra headers.
  asio::awaitable<Result<http::Response, http::Error>> get(std::string url) const;

 private:
  Clock& clock_;
  Options options_;
  mutable asio::thread_pool threads_;
};

// A client for the download server: 30 s to connect and, as a download may take long, an hour
// for the whole request; the proxy when one is given, the CA bundle when one is named.
std::shared_ptr<const UpdateClient> download_server_client(Clock& clock, std::optional<http::Proxy> proxy,
                                                           std::optional<std::filesystem::path> ca_file);

// Exponential back-off of the update downloads: the first wait 1 s, each further one doubled,
// none longer than 60 s, no jitter, every failure retried.
struct RetryPolicy {
  unsigned retries = 0;  // attempts after the first

  // The wait before retry n (1 for the first retry).
  Clock::steady::duration wait_before(unsigned retry) const;
};

inline constexpr RetryPolicy manifest_retry_policy{2};  // a manifest and its signature
inline constexpr RetryPolicy object_retry_policy{5};    // each object, the full archive

// Runs `attempt` (a callable answering asio::awaitable<std::expected<T, E>>) until it succeeds
// or the policy's retries are spent, waiting on `clock` between attempts; `before_wait(wait,
// error)` runs before each wait (a log line, for example). Answers the last attempt's result.
template <typename Attempt, typename BeforeWait>
auto with_retries(Clock& clock, RetryPolicy policy, Attempt attempt, BeforeWait before_wait)
    -> decltype(attempt()) {
  for (unsigned retry = 1;; ++retry) {
    auto result = co_await attempt();
    if (result || retry > policy.retries) co_return result;
    const auto wait = policy.wait_before(retry);
    before_wait(wait, result.error());
    co_await clock.sleep_for(wait);
  }
}

}  // namespace corvanta::orchestrator_update
