/*
 * Runs one round of the background update: ask the feed, choose a version, stage it, wait for the
 * orchestrator to become idle, then hand the staged install over. Each early end is returned as a
 * CheckOutcome, which knows its message and log level. The switch is read again after the long
 * steps, because it can be turned off while they run.
 */
#include "orchestrator_update/background_check.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "orchestrator_update/background.hpp"

namespace corvanta::orchestrator_update {
namespace {
constexpr std::string_view T = background_log_target;
using Kind = CheckOutcome::Kind;
}  // namespace

std::string CheckOutcome::message() const {
  switch (kind) {
    case Kind::SwitchedOff: return "Orchestrator background updates are off";
    case Kind::NoFeed: return "No orchestrator update feed to check";
    case Kind::UpToDate: return "The orchestrator is up to date";
    case Kind::StageFailed: return fmt::format("Could not download an orchestrator update; trying again at the next check: {}", detail);
    case Kind::HoldFailed: return fmt::format("The orchestrator did not become idle for an update; trying again at the next check: {}", detail);
    case Kind::HandedOver: return fmt::format("Handed orchestrator {} to the supervisor to install", detail);
  }
  return {};
}

// Switched off is logged at debug and the two failures at warn; the remaining kinds go to info.
void CheckOutcome::log() const {
  switch (kind) {
    case Kind::SwitchedOff: log::debug(T, "{}", message()); break;
    case Kind::StageFailed:
    case Kind::HoldFailed: log::warn(T, "{}", message()); break;
    default: log::info(T, "{}", message()); break;
  }
}

asio::awaitable<CheckOutcome> check_and_update(BackgroundSteps& steps) {
  if (!steps.switched_on()) co_return CheckOutcome{Kind::SwitchedOff, {}};
  auto feed = co_await steps.feed();
  if (!feed) co_return CheckOutcome{Kind::NoFeed, {}};
  auto version = steps.choose(*feed);
  if (!version) co_return CheckOutcome{Kind::UpToDate, {}};
  auto staged = co_await steps.stage(*version);
  if (!staged) co_return CheckOutcome{Kind::StageFailed, staged.error().message()};
  // Turned off meanwhile: the staged install is forgotten (its folders stay on disk).
  if (!steps.switched_on()) co_return CheckOutcome{Kind::SwitchedOff, {}};
  // Lets the wait itself notice the switch. It refers to steps, which must outlive this coroutine.
  std::function<bool()> abandoned = [&steps] { return !steps.switched_on(); };
  auto held = co_await steps.hold(std::move(abandoned));
  // Tested before the result of the hold, so a wait abandoned by the switch ends as SwitchedOff
  // and not as HoldFailed. The release runs whether or not the hold succeeded.
  if (!steps.switched_on()) {
    co_await steps.release_hold();
    co_return CheckOutcome{Kind::SwitchedOff, {}};
  }
  if (!held) co_return CheckOutcome{Kind::HoldFailed, held.error().message()};
  // Taken before the move below, which gives the staged install away.
  auto text = staged->version.to_string();
  steps.hand_over(std::move(*staged));
  co_return CheckOutcome{Kind::HandedOver, std::move(text)};
}

std::optional<SemVer> version_to_update_to(const Feed* feed, const SemVer& app_version, std::string_view build,
                                           const SemVer& baseline, const std::vector<SemVer>& failed,
                                           const std::optional<InstalledOrchestrator>& installed) {
  if (!installed || installed->build != build) return std::nullopt;
  auto choice = choose_version(feed, app_version, build, baseline, failed);
  // Only a feed version strictly above the installed one counts: with 1.4.0 installed, a choice of
  // 1.4.0 gives nothing and 1.5.0 is returned.
  if (choice.source != Source::Feed || !(choice.version > installed->version)) return std::nullopt;
  return choice.version;
}

}  // namespace corvanta::orchestrator_update
