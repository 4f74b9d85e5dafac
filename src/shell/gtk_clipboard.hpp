// The secret clipboard on the desktop's clipboard (the CLIPBOARD selection), through GTK.
//
// GTK keeps no change count, so this keeps one: every write of ours and every loss of the
// clipboard's contents (another program copied, or ours were cleared or replaced) bumps it. A
// copy is marked with the password-manager hint (the target `x-kde-passwordManagerHint`
// holding "secret"), which clipboard managers and history tools read as "neither show nor
// keep"; it is never handed to a clipboard manager for keeping after exit.
//
// GTK is called on the main thread only. Calls from other threads are queued for the main
// thread and waited for; the exit handling (which runs on the main thread after the event loop
// ended) serves that queue itself while it clears a pending copy (`clear_pending_on_exit`), so a
// clear that already waits for the main thread finishes instead of deadlocking.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "keys/secret_clipboard.hpp"

namespace corvanta::shell {

inline constexpr std::string_view password_manager_hint_target = "x-kde-passwordManagerHint";

class GtkSecretClipboard final : public keys::SecretClipboard {
 public:
  // The one clipboard object of the process.
  static std::shared_ptr<GtkSecretClipboard> shared();

  Result<keys::ChangeToken> write_secret(std::string_view text) override;
  Result<bool> clear_if_unchanged(keys::ChangeToken token) override;

  // The change count as it stands (any thread).
  keys::ChangeToken change_count() const;

  // Runs `work` on the main thread: at once when called there, else queued and waited for.
  // False (and `work` not run) once the clipboard was closed at exit.
  bool on_main(const std::function<void()>& work);
  // Runs the queued calls on the (main) calling thread until `done` answers true; `wake` must
  // be called whenever `done` may have changed.
  void serve_until(const std::function<bool()>& done);
  void wake();
  // Calls from other threads that wait for the main thread now.
  std::size_t waiting_calls() const;
  // From now on calls from other threads fail at once (after the exit's clear).
  void close();

  struct State;
  explicit GtkSecretClipboard(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

// The exit handling's step: clears a pending copy at once (keys::clear_pending), serving the
// clipboard's queued calls meanwhile, then closes the clipboard to other threads. Main thread.
void clear_pending_on_exit();

}  // namespace corvanta::shell
