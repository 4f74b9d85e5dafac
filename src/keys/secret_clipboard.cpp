#include "keys/secret_clipboard.hpp"

#include <atomic>

#include "base/log.hpp"
#include "base/runtime.hpp"

namespace corvanta::keys {
namespace {

constexpr std::string_view T = secret_clipboard_log_target;

// The latest copied secret that still waits to be cleared.
struct Pending {
  std::shared_ptr<SecretClipboard> clipboard;
  ChangeToken token = 0;
  std::uint64_t number = 0;
};

std::mutex WRITING;
std::atomic<std::uint64_t> COPIES{0};
std::mutex PENDING_MUTEX;
std::optional<Pending> PENDING;  // guarded by PENDING_MUTEX

std::mutex installed_mutex;
std::shared_ptr<SecretClipboard> installed;  // guarded by installed_mutex

// Takes the pending copy out, or only the one of copy `number` when given. Caller holds WRITING.
std::optional<Pending> take_pending(std::optional<std::uint64_t> number) {
  std::lock_guard g(PENDING_MUTEX);
  if (!PENDING || (number && PENDING->number != *number)) return std::nullopt;
  return std::exchange(PENDING, std::nullopt);
}

// Asks the clipboard to clear if unchanged and logs what came of it. Caller holds WRITING.
ClearOutcome clear(const Pending& copy) {
  auto cleared = copy.clipboard->clear_if_unchanged(copy.token);
  if (!cleared) {
    log::warn(T, "Could not clear a copied key from the clipboard: {}", cleared.error().message());
    return ClearOutcome::failed;
  }
  if (*cleared) {
    log::info(T, "Cleared a copied key from the clipboard");
    return ClearOutcome::cleared;
  }
  log::info(T, "Left the clipboard alone: something else was copied since the key");
  return ClearOutcome::left_alone;
}

// The clearing task: waits on the runtime's timer (no thread is blocked for the delay), then
// takes the locks and clears on the blocking pool, as the clipboard may have to wait for the
// desktop's thread.
asio::awaitable<void> clearing_task(Clock& clock, asio::thread_pool& pool, std::shared_ptr<ClearTask> task,
                                    Clock::steady::duration delay) {
  co_await clock.sleep_for(delay);
  const std::uint64_t number = task->copy_number();
  auto work = [number] {
    auto writing = detail::lock_writing();
    auto copy = take_pending(number);
    return copy ? clear(*copy) : ClearOutcome::not_pending;
  };
  const ClearOutcome outcome = co_await run_blocking(pool, std::move(work));
  task->finish(outcome);
}

}  // namespace

std::shared_ptr<SecretClipboard> system_clipboard() {
  std::lock_guard g(installed_mutex);
  return installed;
}

std::shared_ptr<SecretClipboard> set_system_clipboard(std::shared_ptr<SecretClipboard> clipboard) {
  std::lock_guard g(installed_mutex);
  return std::exchange(installed, std::move(clipboard));
}

std::optional<ClearOutcome> ClearTask::outcome() const {
  std::lock_guard g(mutex_);
  return outcome_;
}

std::optional<ClearOutcome> ClearTask::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock g(mutex_);
  done_.wait_for(g, timeout, [&] { return outcome_.has_value(); });
  return outcome_;
}

void ClearTask::finish(ClearOutcome outcome) {
  std::lock_guard g(mutex_);
  outcome_ = outcome;
  done_.notify_all();
}

std::unique_lock<std::mutex> detail::lock_writing() { return std::unique_lock(WRITING); }

std::shared_ptr<ClearTask> clear_later(AppHandle& app, std::shared_ptr<SecretClipboard> clipboard, ChangeToken token,
                                       Clock::steady::duration delay) {
  const std::uint64_t number = COPIES.fetch_add(1) + 1;
  {
    // A replaced copy is dropped without clearing: the newer write overwrote its secret.
    std::lock_guard g(PENDING_MUTEX);
    PENDING = Pending{std::move(clipboard), token, number};
  }
  auto task = std::make_shared<ClearTask>(number);
  auto& runtime = app.runtime();
  runtime.spawn(clearing_task(app.clock(), runtime.blocking_pool(), task, delay));
  return task;
}

ClearOutcome clear_pending() {
  auto writing = detail::lock_writing();
  auto copy = take_pending(std::nullopt);
  return copy ? clear(*copy) : ClearOutcome::not_pending;
}

}  // namespace corvanta::keys
