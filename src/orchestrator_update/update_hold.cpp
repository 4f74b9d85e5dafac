/*
 * Asks the orchestrator over HTTP to hold its background work so that it can be updated, and waits
 * until it reports that it is idle. One endpoint serves the whole exchange: POST requests the
 * hold, GET polls it and DELETE releases it. hold runs the wait and reduces its outcome to a
 * Status, while release_hold sends only the DELETE. Requests run on the blocking pool, and the
 * waits between polls go through the given clock.
 */
#include "orchestrator_update/update_hold.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"

namespace corvanta::orchestrator_update {
namespace {

constexpr std::string_view T = hold_log_target;

// The match is exact and case-sensitive; any other text gives nullopt, which parse_hold_view
// reports as an unknown variant.
std::optional<HoldStatus> status_named(std::string_view text) {
  if (text == "none") return HoldStatus::None;
  if (text == "waiting") return HoldStatus::Waiting;
  if (text == "ready") return HoldStatus::Ready;
  if (text == "released") return HoldStatus::Released;
  return std::nullopt;
}

std::string request_failed(const std::string& why) { return fmt::format("update hold request failed: {}", why); }

}  // namespace

std::string_view hold_status_debug(HoldStatus status) {
  switch (status) {
    case HoldStatus::None: return "None";
    case HoldStatus::Waiting: return "Waiting";
    case HoldStatus::Ready: return "Ready";
    case HoldStatus::Released: return "Released";
  }
  return "None";
}

// The text goes to the debug log, for example HoldView { status: Waiting, reason: None,
// executing_background_runs: Some(2) }. A reason is printed quoted and escaped, so control
// characters in it cannot break the log line.
std::string HoldView::debug() const {
  return fmt::format("HoldView {{ status: {}, reason: {}, executing_background_runs: {} }}", hold_status_debug(status),
                     reason ? fmt::format("Some({:?})", *reason) : "None",
                     executing_background_runs ? fmt::format("Some({})", *executing_background_runs) : "None");
}

Result<HoldView> parse_hold_view(std::string_view text) {
  // With exceptions switched off, malformed text comes back as a discarded value, which has to be
  // tested before anything else.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("expected a JSON object");
  if (!j.is_object()) return fail("invalid type: expected a JSON object");
  auto status = j.find("status");
  if (status == j.end()) return fail("missing field `status`");
  if (!status->is_string()) return fail("invalid type for `status`: expected a string");
  auto named = status_named(status->get<std::string>());
  if (!named)
    return failf("unknown variant `{}`, expected one of `none`, `waiting`, `ready`, `released`", status->get<std::string>());
  HoldView view{*named, std::nullopt, std::nullopt};
  // The two optional fields may be missing or null, and both leave the member empty. Any other
  // wrong type fails the whole answer.
  if (auto it = j.find("reason"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return fail("invalid type for `reason`: expected a string");
    view.reason = it->get<std::string>();
  }
  if (auto it = j.find("executing_background_runs"); it != j.end() && !it->is_null()) {
    // Negative numbers and fractions are refused here, so the conversion to uint64_t cannot wrap
    // or truncate.
    if (!it->is_number_unsigned()) return fail("invalid type for `executing_background_runs`: expected an unsigned integer");
    view.executing_background_runs = it->get<std::uint64_t>();
  }
  return view;
}

std::string HoldError::display() const {
  switch (kind) {
    case Kind::RequestFailed: return request_failed(text);
    case Kind::Ended: return fmt::format("update hold ended before the machine was held: {}", text);
    // The seconds shown are the longest wait that was allowed, not the time that really passed.
    case Kind::StillRunning: return fmt::format("background work was still running after {}s", waited.count());
  }
  return text;
}

// The path is appended as it is, so base_url should come without a trailing slash. The clock and
// the pool are kept by address and must outlive the returned object.
Result<UpdateHold> UpdateHold::local(std::string base_url, Clock& clock, asio::thread_pool& blocking,
                                     std::function<bool()> abandoned) {
  auto url = http::Url::parse(base_url + "/update/hold");
  if (!url) return std::unexpected(url.error());
  return UpdateHold(url->text(), clock, blocking, std::move(abandoned));
}

asio::awaitable<Result<HoldView>> UpdateHold::view(std::string method, std::string body) const {
  http::Request request;
  request.method = std::move(method);
  request.url = endpoint_;
  request.timeouts = {std::chrono::seconds(5), std::chrono::seconds(30)};
  // Only the POST carries a body; a poll passes none and so sends no Content-Type either.
  if (!body.empty()) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
  }
  // Lets a send that is under way end early once the hold is abandoned, instead of running to its
  // time-out.
  request.cancelled = abandoned_;
  auto answer = co_await run_blocking(*blocking_, [&request] { return http::send(request); });
  if (!answer) co_return fail(answer.error().message());
  // An HTTP error status is turned into a failure before parsing, as its body need not be a hold
  // view.
  if (answer->status >= 400 && answer->status <= 599) co_return failf("HTTP status {}", answer->status_text());
  auto view = parse_hold_view(answer->body);
  if (!view) co_return failf("parse: {}", view.error().message());
  co_return std::move(*view);
}

// Failures are logged and not returned, so a caller goes on the same way whether or not the DELETE
// succeeded. The request carries no cancelled callback, so abandoning the hold does not cut the
// release short.
asio::awaitable<void> UpdateHold::release() const {
  http::Request request;
  request.method = "DELETE";
  request.url = endpoint_;
  request.timeouts = {std::chrono::seconds(5), std::chrono::seconds(30)};
  auto answer = co_await run_blocking(*blocking_, [&request] { return http::send(request); });
  if (!answer)
    log::warn(T, "Could not release the update hold: {}", request_failed(answer.error().message()));
  else if (answer->status >= 400 && answer->status <= 599)
    log::warn(T, "Could not release the update hold: {}", request_failed(fmt::format("HTTP status {}", answer->status_text())));
}

// Hands back the error it was given, so a failed release cannot hide why the wait ended.
asio::awaitable<HoldError> UpdateHold::give_up(HoldError error) const {
  co_await release();
  co_return error;
}

asio::awaitable<Result<void, HoldError>> UpdateHold::wait_until_held(std::chrono::seconds longest_wait,
                                                                     std::chrono::seconds poll_interval) const {
  // Errors are named before they are awaited on: g++ 12 mishandles aggregate temporaries
  // inside a co_await expression.
  const auto deadline = clock_->now() + longest_wait;
  // The deadline is taken before the POST, so the time that request needs counts towards the wait.
  // A longest_wait of zero or less is still sent as 1 second.
  std::string post = "POST";
  std::string get = "GET";
  std::string body = fmt::format(R"({{"max_wait_seconds":{}}})", std::max<std::int64_t>(1, longest_wait.count()));
  auto answer = co_await view(std::move(post), std::move(body));
  if (!answer) co_return std::unexpected(HoldError{HoldError::Kind::RequestFailed, answer.error().message(), {}});
  for (;;) {
    std::optional<HoldError> failure;
    // Ready is tested before the deadline, so a hold granted by a late poll still counts. The
    // deadline is looked at only between polls, so the wait can overrun it by about one poll
    // interval plus the request.
    if (answer->status == HoldStatus::Ready) co_return Result<void, HoldError>{};
    if (answer->status == HoldStatus::None || answer->status == HoldStatus::Released) {
      failure = HoldError{HoldError::Kind::Ended, answer->reason.value_or("no hold"), {}};
    } else if (clock_->now() >= deadline) {
      failure = HoldError{HoldError::Kind::StillRunning, {}, longest_wait};
    } else {
      // While someone may abandon the hold, the wait is watched every 5 s.
      for (auto left = Clock::steady::duration(poll_interval); left > Clock::steady::duration::zero();) {
        if (abandoned_ && abandoned_()) co_return std::unexpected(HoldError{HoldError::Kind::RequestFailed, "abandoned", {}});
        auto slice = abandoned_ ? std::min<Clock::steady::duration>(left, hold_watch_interval) : left;
        co_await clock_->sleep_for(slice);
        left -= slice;
      }
      if (abandoned_ && abandoned_()) co_return std::unexpected(HoldError{HoldError::Kind::RequestFailed, "abandoned", {}});
      answer = co_await view(get);
      if (!answer)
        failure = HoldError{HoldError::Kind::RequestFailed, answer.error().message(), {}};
      else
        log::debug(T, "Orchestrator update hold: {}", answer->debug());
    }
    // Reached by an ended hold, a passed deadline or a failed poll. A poll that succeeded leaves
    // failure empty, and the loop goes round to judge the new answer.
    if (failure) {
      HoldError given = std::move(*failure);
      HoldError withdrawn = co_await give_up(std::move(given));
      co_return std::unexpected(std::move(withdrawn));
    }
  }
}

// Waits with the default limits of wait_until_held and flattens its HoldError into message text,
// so callers cannot tell the kinds apart except by wording.
asio::awaitable<Status> hold(std::string base_url, Clock& clock, asio::thread_pool& blocking,
                             std::function<bool()> abandoned) {
  log::info(T, "Waiting for the orchestrator to be idle before updating it");
  auto update_hold = UpdateHold::local(std::move(base_url), clock, blocking, std::move(abandoned));
  if (!update_hold) co_return fail(update_hold.error().message());
  auto held = co_await update_hold->wait_until_held();
  if (!held) co_return fail(held.error().display());
  co_return Status{};
}

// No abandoned callback is passed, since a release does not poll. An address that does not parse
// is logged and ends the call without a request.
asio::awaitable<void> release_hold(std::string base_url, Clock& clock, asio::thread_pool& blocking) {
  log::info(T, "Background updates were switched off; not updating the orchestrator");
  auto update_hold = UpdateHold::local(std::move(base_url), clock, blocking);
  if (!update_hold) {
    log::warn(T, "Could not release the update hold: {}", update_hold.error().message());
    co_return;
  }
  co_await update_hold->release();
}

}  // namespace corvanta::orchestrator_update
