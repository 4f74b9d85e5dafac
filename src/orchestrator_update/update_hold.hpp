// Asking the running orchestrator to hold still for an update: POST creates the hold, GET
// watches it, DELETE withdraws it. A hold that succeeds is never withdrawn here: the supervisor
// restarts the orchestrator on the staged install.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace corvanta::orchestrator_update {

inline constexpr std::string_view hold_log_target = "desktop::orchestrator_update::hold";
inline constexpr std::chrono::seconds hold_longest_wait{43200};
inline constexpr std::chrono::seconds hold_poll_interval{30};
// How often a wait that may be abandoned looks whether it was.
inline constexpr std::chrono::seconds hold_watch_interval{5};
// The orchestrator's base address.
inline constexpr std::string_view orchestrator_base_url = "http://localhost:29207";

enum class HoldStatus { None, Waiting, Ready, Released };
std::string_view hold_status_debug(HoldStatus status);  // "None", "Waiting", "Ready", "Released"

struct HoldView {
  HoldStatus status = HoldStatus::None;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> executing_background_runs;

  // HoldView { status: Ready, reason: None, executing_background_runs: Some(0) }
  std::string debug() const;
};

// The body of every answer: `status` required and one of the four texts.
Result<HoldView> parse_hold_view(std::string_view json);

struct HoldError {
  enum class Kind { RequestFailed, Ended, StillRunning };
  Kind kind = Kind::RequestFailed;
  std::string text;                  // RequestFailed, Ended
  std::chrono::seconds waited{0};    // StillRunning

  // "update hold request failed: {}", "update hold ended before the machine was held: {}",
  // "background work was still running after {}s"
  std::string display() const;
};

class UpdateHold {
 public:
  // The hold endpoint below `base_url` ("http://localhost:29207"), a client without proxy,
  // 5 s to connect and 30 s per request; its requests run on `blocking` and its waits on
  // `clock`. `abandoned`, when it answers true, ends a request or a wait between polls.
  static Result<UpdateHold> local(std::string base_url, Clock& clock, asio::thread_pool& blocking,
                                  std::function<bool()> abandoned = {});

  const std::string& endpoint() const { return endpoint_; }

  // Sends POST (with the body) or GET; the answer or the error's text ("parse: {}" for a body
  // that is no HoldView).
  asio::awaitable<Result<HoldView>> view(std::string method, std::string body = {}) const;
  // Withdraws the hold (a failure is only logged) and answers `error` unchanged.
  asio::awaitable<HoldError> give_up(HoldError error) const;
  // Sends DELETE; logs a failure at warn as "Could not release the update hold: {}".
  asio::awaitable<void> release() const;
  // Creates the hold and polls until the orchestrator is held. Abandoned (the constructor's
  // predicate), it ends with RequestFailed "abandoned" and withdraws nothing: the caller
  // releases the hold.
  asio::awaitable<Result<void, HoldError>> wait_until_held(std::chrono::seconds longest_wait = hold_longest_wait,
                                                           std::chrono::seconds poll_interval = hold_poll_interval) const;

 private:
  UpdateHold(std::string endpoint, Clock& clock, asio::thread_pool& blocking, std::function<bool()> abandoned)
      : endpoint_(std::move(endpoint)), clock_(&clock), blocking_(&blocking), abandoned_(std::move(abandoned)) {}
  std::string endpoint_;
  Clock* clock_;
  asio::thread_pool* blocking_;
  std::function<bool()> abandoned_;
};

// The background check's two steps: waiting for the hold, and withdrawing it after the switch
// was turned off.
asio::awaitable<Status> hold(std::string base_url, Clock& clock, asio::thread_pool& blocking,
                             std::function<bool()> abandoned = {});
asio::awaitable<void> release_hold(std::string base_url, Clock& clock, asio::thread_pool& blocking);

}  // namespace corvanta::orchestrator_update
