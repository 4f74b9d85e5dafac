/*
 * Decides whether a freshly started orchestrator is the expected version, and keeps a marker file
 * that lets a later start undo an install left unconfirmed. The poll loop asks the process first
 * and its health address second, and turns what it learns into one `Confirmation`. The marker
 * functions share one path in the base folder: one writes it, one removes it, and the undo reads
 * it, restores the previous install and then removes it.
 */
#include "orchestrator_update/confirmation.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fs_util.hpp"
#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "orchestrator/process.hpp"
#include "orchestrator_update/install_folders.hpp"
#include "orchestrator_update/strict_json.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view T = confirmation_log_target;

// The marker's content: one required `version`, given once, a semantic version.
Result<SemVer> parse_unconfirmed(const std::string& text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  const auto& j = *parsed;
  if (!j.is_object()) return fail("invalid type: expected an object");
  if (!j.contains("version")) return fail("missing field `version`");
  const auto& v = j.at("version");
  if (!v.is_string()) return fail("invalid type: `version` is no text");
  return SemVer::parse(v.get<std::string>());
}

}  // namespace

std::string debug_string(const Confirmation& confirmation) {
  struct Visitor {
    std::string operator()(const Confirmed&) const { return "Confirmed"; }
    std::string operator()(const WrongVersion& w) const {
      return w.reported ? fmt::format("WrongVersion(Some({:?}))", *w.reported) : "WrongVersion(None)";
    }
    std::string operator()(const Exited&) const { return "Exited"; }
    std::string operator()(const TimedOut&) const { return "TimedOut"; }
  };
  return std::visit(Visitor{}, confirmation);
}

// The check keeps a reference to `child`, which must outlive it. An empty wait status means the
// process is still running.
ExitCheck exit_check_of(orchestrator::OrchestratorChild& child) {
  return [&child]() -> Result<bool> {
    auto status = child.try_wait();
    if (!status) return std::unexpected(status.error());
    return status->has_value();
  };
}

asio::awaitable<Confirmation> confirm_new_version(ExitCheck exited, SemVer expected, Clock& clock,
                                                  asio::thread_pool& blocking, std::shared_ptr<Cancellation> cancel,
                                                  std::string health_url) {
  auto cancelled = [cancel] { return cancel && cancel->cancelled(); };
  auto deadline = clock.now() + confirmation_deadline;
  for (;;) {
    if (cancelled()) co_return TimedOut{};
    // An exit check that itself fails is not taken as an exit; polling goes on.
    if (auto ended = exited(); ended && *ended) co_return Exited{};

    http::Request request;
    request.url = health_url;
    request.timeouts.connect = confirmation_request_timeout;
    request.timeouts.total = confirmation_request_timeout;
    request.cancelled = cancelled;
    // `request` lives in this frame, which stays suspended until the blocking send has returned,
    // so the reference holds.
    auto answer = co_await run_blocking(blocking, [&request] { return http::send(request); });
    // A request that got no answer is no verdict, as the process may not be listening yet; the
    // loop goes on to the deadline.
    if (answer) {
      if (answer->status >= 200 && answer->status <= 299) {
        // Any 2xx answer is final. Parsing without exceptions yields a discarded value for bad
        // JSON, which ends as a wrong version with no reported text.
        auto body = nlohmann::json::parse(answer->body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("orchestrator_version") ||
            !body.at("orchestrator_version").is_string())
          co_return WrongVersion{};
        auto reported = body.at("orchestrator_version").get<std::string>();
        auto version = SemVer::parse(reported);
        if (version && *version == expected) co_return Confirmed{};
        // Text that is not a semantic version lands here too, and is passed on as reported.
        co_return WrongVersion{reported};
      }
      if (answer->status == 503) {
        auto body = nlohmann::json::parse(answer->body, nullptr, false);
        if (!body.is_discarded() && body.is_object() && body.contains("status") && body.at("status").is_string() &&
            body.at("status").get<std::string>() == "migrating")
          deadline = clock.now() + confirmation_deadline;
      }
    }
    // Looked at after the request, so at least one is sent unless the process has ended or the run
    // is cancelled. A request begun at 299 s may still confirm the version a few seconds past 300
    // s.
    if (clock.now() >= deadline) co_return TimedOut{};
    if (cancel)
      co_await cancel->sleep_for(clock, confirmation_poll_interval);
    else
      co_await clock.sleep_for(confirmation_poll_interval);
  }
}

Status mark_unconfirmed(const fs::path& base_dir, const SemVer& version) {
  nlohmann::ordered_json j;
  j["version"] = version.to_string();
  return fs_util::write_atomic(base_dir / unconfirmed_marker_name, j.dump());
}

void clear_unconfirmed(const fs::path& base_dir) {
  auto path = base_dir / unconfirmed_marker_name;
  std::error_code ec;
  // `remove` answers false without an error when the file was absent, so both parts are needed to
  // tell a failure.
  if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory)
    log::warn(T, "Could not remove {}: {}", path.string(), ec.message());
}

Result<std::optional<SemVer>> undo_unconfirmed_install(const fs::path& base_dir, Clock& clock, const FileOps& ops) {
  auto path = base_dir / unconfirmed_marker_name;
  std::error_code ec;
  // If the lookup itself fails, the read below decides.
  if (!fs::exists(path, ec) && !ec) return std::optional<SemVer>{};
  auto text = fs_util::read_file(path);
  if (!text) {
    if (text.error().code() == std::errc::no_such_file_or_directory) return std::optional<SemVer>{};
    return failf("read {}: {}", path.string(), text.error().message());
  }
  auto version = parse_unconfirmed(*text);
  // Done whether or not the marker parsed: its presence alone says that the install was not
  // confirmed.
  bool restore = has_previous_install(base_dir);
  if (restore) {
    if (auto restored = restore_previous(base_dir, clock, ops); !restored) return fail(restored.error().message());
  }
  // Removed only after the restore succeeded. In the other order, a stop or a failed restore would
  // leave the unconfirmed install in place with nothing to tell the next start.
  clear_unconfirmed(base_dir);
  if (!version) {
    log::warn(T, "Removed the unreadable unconfirmed marker (parse {}: {}){}", path.string(),
              version.error().message(), restore ? "; put the previous install back" : "");
    return std::optional<SemVer>{};
  }
  return std::optional<SemVer>{std::move(*version)};
}

}  // namespace corvanta::orchestrator_update
