// Trusting a version taken from the release feed only once it has run: the health poll that
// confirms it and the unconfirmed marker that survives a stop in the middle, so the next start
// puts the previous install back.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/semver.hpp"
#include "orchestrator_update/cancellation.hpp"
#include "orchestrator_update/file_ops.hpp"

namespace corvanta::orchestrator {
class OrchestratorChild;
}

namespace corvanta::orchestrator_update {

inline constexpr std::string_view confirmation_log_target = "desktop::orchestrator_update::confirmation";
inline constexpr std::string_view unconfirmed_marker_name = "orchestrator_unconfirmed.json";
inline constexpr std::chrono::seconds confirmation_deadline{300};
inline constexpr std::chrono::seconds confirmation_poll_interval{2};
inline constexpr std::chrono::seconds confirmation_request_timeout{10};
// The orchestrator's health address.
inline constexpr std::string_view orchestrator_health_url = "http://localhost:29207/health";

struct Confirmed {};
struct WrongVersion {
  std::optional<std::string> reported;
};
struct Exited {};
struct TimedOut {};
using Confirmation = std::variant<Confirmed, WrongVersion, Exited, TimedOut>;

// "Confirmed", "WrongVersion(Some(\"1.2.3+b\"))", "WrongVersion(None)", "Exited", "TimedOut".
std::string debug_string(const Confirmation& confirmation);

// The exit check of the process being confirmed: whether it has ended, without waiting.
using ExitCheck = std::function<Result<bool>()>;
ExitCheck exit_check_of(orchestrator::OrchestratorChild& child);

// Polls the health address every 2 s (the first request at once, each with 10 s) until the
// process reports `expected` exactly (build metadata included), reports something else, ends,
// or 300 s pass; a 503 whose `status` is "migrating" starts the 300 s over. Raising `cancel`
// ends a request or a wait at once, as TimedOut (the caller is shutting down and looks at that
// first). Requests run on `blocking`; the sleeps on `clock`.
asio::awaitable<Confirmation> confirm_new_version(ExitCheck exited, SemVer expected, Clock& clock,
                                                  asio::thread_pool& blocking,
                                                  std::shared_ptr<Cancellation> cancel = nullptr,
                                                  std::string health_url = std::string(orchestrator_health_url));

// Writes the marker for `version` (compact JSON {"version":"..."}) atomically: a stop in the
// middle leaves the old marker or the new one, never a part.
Status mark_unconfirmed(const std::filesystem::path& base_dir, const SemVer& version);

// Removes the marker; a missing one is success, any other failure is logged at warn.
void clear_unconfirmed(const std::filesystem::path& base_dir);

// Consumes a leftover marker at the beginning of an install sequence: puts the previous
// install back when there is one and removes the marker. Answers the version the marker named,
// none when there was no marker, or the error that keeps the marker for the next start (a read
// failure, or a failed restore). A marker that does not parse no longer blocks every later
// start: the previous install is put back when there is one, the marker removed, and a warning
// logged; no version is answered.
Result<std::optional<SemVer>> undo_unconfirmed_install(const std::filesystem::path& base_dir, Clock& clock,
                                                       const FileOps& ops = FileOps::real());

}  // namespace corvanta::orchestrator_update
