#include "shell/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/panic.hpp"
#include "base/secret_buffer.hpp"
#include "shell/main_thread.hpp"

namespace corvanta::shell {

namespace {

constexpr guint kTextTarget = 0;
constexpr guint kHintTarget = 1;
constexpr std::string_view kHintValue = "secret";

struct Call {
  const std::function<void()>* work = nullptr;
  bool done = false;
  bool dropped = false;
};

}  // namespace

struct GtkSecretClipboard::State {
  std::atomic<keys::ChangeToken> changes{0};

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Call*> queue;  // guarded by mutex; each call lives on its waiting caller's stack
  bool closed = false;      // guarded by mutex

  // Runs queued calls on the calling (main) thread; answers whether it ran any.
  bool run_queued(std::unique_lock<std::mutex>& lock) {
    bool ran = false;
    while (!queue.empty()) {
      Call* call = queue.front();
      queue.pop_front();
      lock.unlock();
      panic::guard(*call->work);
      lock.lock();
      call->done = true;
      ran = true;
      changed.notify_all();
    }
    return ran;
  }
};

namespace {

// A copy on the clipboard: the secret and the count its loss bumps.
struct Copy {
  std::shared_ptr<GtkSecretClipboard::State> state;
  SecretText text;
};

void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* copy = static_cast<const Copy*>(data);
  if (info == kHintTarget) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(kHintValue.data()), static_cast<gint>(kHintValue.size()));
    return;
  }
  gtk_selection_data_set_text(selection, copy->text.data(), static_cast<gint>(copy->text.size()));
}

// GTK calls this when our contents are gone: another program took the clipboard, or we cleared
// or replaced them.
void lost(GtkClipboard*, gpointer data) {
  auto* copy = static_cast<Copy*>(data);
  copy->state->changes.fetch_add(1);
  delete copy;  // wipes the secret
}

GtkClipboard* desktop_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void flush() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

}  // namespace

GtkSecretClipboard::GtkSecretClipboard(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<GtkSecretClipboard> GtkSecretClipboard::shared() {
  static const auto clipboard = std::make_shared<GtkSecretClipboard>(std::make_shared<State>());
  return clipboard;
}

keys::ChangeToken GtkSecretClipboard::change_count() const { return state_->changes.load(); }

bool GtkSecretClipboard::on_main(const std::function<void()>& work) {
  if (main_thread::is_current()) {
    work();
    return true;
  }
  Call call{&work};
  std::unique_lock lock(state_->mutex);
  if (state_->closed) return false;
  state_->queue.push_back(&call);
  state_->changed.notify_all();
  main_thread::post([state = state_] {
    std::unique_lock lock(state->mutex);
    state->run_queued(lock);
  });
  state_->changed.wait(lock, [&] { return call.done || call.dropped; });
  return call.done;
}

void GtkSecretClipboard::serve_until(const std::function<bool()>& done) {
  std::unique_lock lock(state_->mutex);
  for (;;) {
    state_->run_queued(lock);
    if (done()) return;
    state_->changed.wait(lock, [&] { return !state_->queue.empty() || done(); });
  }
}

void GtkSecretClipboard::wake() {
  std::lock_guard lock(state_->mutex);
  state_->changed.notify_all();
}

std::size_t GtkSecretClipboard::waiting_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

void GtkSecretClipboard::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  for (Call* call : state_->queue) call->dropped = true;
  state_->queue.clear();
  state_->changed.notify_all();
}

Result<keys::ChangeToken> GtkSecretClipboard::write_secret(std::string_view text) {
  Result<keys::ChangeToken> answer = fail(std::string(keys::clipboard_refused_text));
  const bool ran = on_main([&] {
    GtkClipboard* clipboard = desktop_clipboard();
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, kTextTarget);
    gtk_target_list_add(list, gdk_atom_intern_static_string(password_manager_hint_target.data()), 0, kHintTarget);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);

    auto* copy = new Copy{state_, SecretText(text)};
    // Replacing a copy of ours calls `lost` for it first.
    const bool taken = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provide, lost, copy);
    gtk_target_table_free(targets, count);
    if (!taken) {
      delete copy;
      // Nothing of ours stays behind.
      gtk_clipboard_clear(clipboard);
      state_->changes.fetch_add(1);
      flush();
      return;
    }
    answer = state_->changes.fetch_add(1) + 1;
    flush();
  });
  if (!ran) return fail(std::string(keys::clipboard_refused_text));
  return answer;
}

Result<bool> GtkSecretClipboard::clear_if_unchanged(keys::ChangeToken token) {
  bool cleared = false;
  const bool ran = on_main([&] {
    if (state_->changes.load() != token) return;
    // Our copy is still the clipboard's content: clearing it calls `lost`.
    gtk_clipboard_clear(desktop_clipboard());
    flush();
    cleared = true;
  });
  if (!ran) return fail("the clipboard is closed");
  return cleared;
}

void clear_pending_on_exit() {
  auto clipboard = GtkSecretClipboard::shared();
  if (!main_thread::is_current()) {
    (void)keys::clear_pending();
    clipboard->close();
    return;
  }
  std::atomic<bool> finished{false};
  // The clear waits for the clipboard's lock, which a delayed clear may hold while it waits for
  // this thread: clear on a helper and serve the queued calls here meanwhile.
  std::thread helper([&] {
    panic::guard([] { (void)keys::clear_pending(); });
    finished.store(true);
    clipboard->wake();
  });
  clipboard->serve_until([&] { return finished.load(); });
  helper.join();
  clipboard->close();
}

}  // namespace corvanta::shell
