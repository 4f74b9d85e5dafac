// One background check for an orchestrator update: its steps, its outcome and its order. The
// check works only through `BackgroundSteps`, so the order (switch, feed, choice, staging,
// hold, hand-over) and every way out of it can be tested without the network.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "base/semver.hpp"
#include "orchestrator_update/feed.hpp"
#include "orchestrator_update/staging.hpp"
#include "orchestrator_update/startup.hpp"

namespace corvanta::orchestrator_update {

// What the background task remembers between checks: the last accepted feed and its entity tag.
struct HeldFeed {
  std::optional<Feed> feed;
  std::optional<std::string> etag;
};

struct StagedVersion {
  SemVer version;
  StagedInstall install;
};

class BackgroundSteps {
 public:
  virtual ~BackgroundSteps() = default;
  virtual bool switched_on() = 0;
  virtual asio::awaitable<std::optional<Feed>> feed() = 0;
  virtual std::optional<SemVer> choose(const Feed& feed) = 0;
  virtual asio::awaitable<Result<StagedVersion>> stage(const SemVer& version) = 0;
  // Waits for the hold; `abandoned` answers true once the switch was turned off (looked at
  // every 5 s while the hold waits).
  virtual asio::awaitable<Status> hold(std::function<bool()> abandoned) = 0;
  virtual asio::awaitable<void> release_hold() = 0;
  virtual void hand_over(StagedVersion staged) = 0;
};

struct CheckOutcome {
  enum class Kind { SwitchedOff, NoFeed, UpToDate, StageFailed, HoldFailed, HandedOver };
  Kind kind = Kind::SwitchedOff;
  std::string detail;  // the error text, or the version handed over

  // Logs the outcome's line at its level.
  void log() const;
  // The line as logged.
  std::string message() const;
};

asio::awaitable<CheckOutcome> check_and_update(BackgroundSteps& steps);

// The version a background update moves to: a feed version above the installed one, for an
// install of this very build only.
std::optional<SemVer> version_to_update_to(const Feed* feed, const SemVer& app_version, std::string_view build,
                                           const SemVer& baseline, const std::vector<SemVer>& failed,
                                           const std::optional<InstalledOrchestrator>& installed);

}  // namespace corvanta::orchestrator_update
