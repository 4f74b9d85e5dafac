// The desktop's real clipboard under Xvfb, looked at from another X client as any other program
// sees it: a copied key is there (marked for password managers) and gone after a shortened
// delay; a copy by another program is left alone; and the exit's clear finishes while a delayed
// clear already waits for the main thread.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <atomic>
#include <climits>
#include <future>
#include <thread>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "keys/key_copy.hpp"
#include "keys/keychain_access.hpp"
#include "keys/recovery_key.hpp"
#include "keys/secret_storage.hpp"
#include "shell/gtk_clipboard.hpp"
#include "shell/main_thread.hpp"
#include "support/memory_keychain.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

// Last: Xlib's macros (Status, None, True...) would clash with the program's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace corvanta::shell {
namespace {

using namespace std::chrono_literals;

// Runs `f` on another thread while this (main) thread keeps GTK's loop going; its answer.
template <typename F>
auto while_serving(F f) {
  auto answer = std::async(std::launch::async, std::move(f));
  while (answer.wait_for(0ms) != std::future_status::ready) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(1ms);
  }
  return answer.get();
}

// Another X client.
class OtherProgram {
 public:
  OtherProgram() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    property_ = XInternAtom(display_, "CORVANTA_TEST_SELECTION", False);
  }
  ~OtherProgram() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  bool clipboard_owned() { return XGetSelectionOwner(display_, clipboard_) != None; }

  // The clipboard's content as `target`, as a paste asks for it; none when nobody owns the
  // clipboard or the owner has nothing of that kind.
  std::optional<std::string> paste(const char* target) {
    if (!clipboard_owned()) return std::nullopt;
    const Atom wanted = XInternAtom(display_, target, False);
    XConvertSelection(display_, clipboard_, wanted, property_, window_, CurrentTime);
    XFlush(display_);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != SelectionNotify) continue;
        if (event.xselection.property == None) return std::nullopt;
        return take_property();
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

  // The names of the targets the owner offers.
  std::vector<std::string> targets() {
    auto raw = paste("TARGETS");
    std::vector<std::string> names;
    if (!raw) return names;
    const auto* atoms = reinterpret_cast<const Atom*>(raw->data());
    for (std::size_t i = 0; i < raw->size() / sizeof(Atom); ++i) {
      char* name = XGetAtomName(display_, atoms[i]);
      if (name) names.emplace_back(name);
      XFree(name);
    }
    return names;
  }

  // Copies something of its own: it becomes the clipboard's owner.
  void copy() {
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
  }
  bool owns_clipboard() { return XGetSelectionOwner(display_, clipboard_) == window_; }

 private:
  std::string take_property() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                       &after, &data);
    // Format 32 items are longs in Xlib's memory.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    std::string out(reinterpret_cast<const char*>(data), count * unit);
    if (data) XFree(data);
    return out;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = None;
  Atom property_ = None;
};

class DesktopClipboard : public ::testing::Test {
 protected:
  DesktopClipboard() { keychain_->put(keys::SERVICE, keys::KEY_ACCOUNT, key_text()); }
  ~DesktopClipboard() override { runtime_->shutdown(); }

  static std::string key_text() {
    std::array<std::uint8_t, keys::kKeyBytes> key{};
    key.fill(0x6b);
    return std::string(keys::jwk_for_key(key).view());
  }
  static std::string recovery_key() { return key_text().substr(key_text().find(R"("k":")") + 5, 43); }

  // Copies the recovery key from a thread of the blocking pool, as the command does.
  void copy_recovery_key(std::chrono::milliseconds delay) {
    auto copied = while_serving([&] {
      return keys::copy_key_to_clipboard(app_, clipboard_, "recovery key", keys::export_recovery_key_with, delay);
    });
    ASSERT_TRUE(copied);
  }
  bool serve_until(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }

  corvanta::testing::TempDir root_;
  std::shared_ptr<Runtime> runtime_ = std::make_shared<Runtime>(2, 2);
  corvanta::testing::RecordingAppHandle app_{root_.path(), system_clock(), runtime_};
  std::shared_ptr<corvanta::testing::MemoryKeychain> keychain_ = std::make_shared<corvanta::testing::MemoryKeychain>();
  corvanta::testing::ScopedKeychain scope_{keychain_};
  std::shared_ptr<GtkSecretClipboard> clipboard_ = GtkSecretClipboard::shared();
  log::Capture logs_;
};

TEST_F(DesktopClipboard, HoldsTheKeyMarkedForPasswordManagersThenNothing) {
  OtherProgram other;
  ASSERT_TRUE(other.ok());
  copy_recovery_key(3000ms);

  EXPECT_EQ(while_serving([&] { return other.paste("UTF8_STRING"); }), recovery_key());
  EXPECT_EQ(while_serving([&] { return other.paste("text/plain;charset=utf-8"); }), recovery_key());
  auto targets = while_serving([&] { return other.targets(); });
  EXPECT_NE(std::find(targets.begin(), targets.end(), std::string(password_manager_hint_target)), targets.end());
  EXPECT_EQ(while_serving([&] { return other.paste(password_manager_hint_target.data()); }), "secret");

  ASSERT_TRUE(serve_until([&] { return logs_.contains("Cleared a copied key from the clipboard"); }));
  EXPECT_FALSE(while_serving([&] { return other.clipboard_owned(); })) << "nobody holds the key any more";
  EXPECT_EQ(while_serving([&] { return other.paste("UTF8_STRING"); }), std::nullopt);
}

TEST_F(DesktopClipboard, ACopyByAnotherProgramIsLeftAlone) {
  OtherProgram other;
  ASSERT_TRUE(other.ok());
  copy_recovery_key(3000ms);
  const auto written = clipboard_->change_count();
  while_serving([&] { other.copy(); });
  // Losing the clipboard counts as a change.
  ASSERT_TRUE(serve_until([&] { return clipboard_->change_count() != written; }));

  ASSERT_TRUE(serve_until(
      [&] { return logs_.contains("Left the clipboard alone: something else was copied since the key"); }));
  EXPECT_TRUE(while_serving([&] { return other.owns_clipboard(); }));
}

TEST_F(DesktopClipboard, TheExitClearFinishesWhileADelayedClearWaitsForTheMainThread) {
  OtherProgram other;
  ASSERT_TRUE(other.ok());
  // Written here, on the main thread, with a short delay; then the main thread serves nothing.
  auto producer = [](keys::SecretClipboard& c) { return c.write_secret("the key"); };
  auto task = keys::write_and_clear_later(app_, clipboard_, producer, 50ms);
  ASSERT_TRUE(task);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (clipboard_->waiting_calls() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(clipboard_->waiting_calls(), 1u) << "the delayed clear waits for the main thread, holding the writing lock";

  clear_pending_on_exit();
  EXPECT_EQ((*task)->wait(5s), keys::ClearOutcome::cleared);
  EXPECT_FALSE(other.clipboard_owned());
  // Closed: a later call from another thread fails at once instead of waiting for a loop that
  // no longer runs.
  auto late = std::async(std::launch::async, [&] { return clipboard_->write_secret("late"); }).get();
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace corvanta::shell

int main(int argc, char** argv) {
  // The test's own X client runs on other threads than GDK's.
  XInitThreads();
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  corvanta::shell::main_thread::adopt();
  return RUN_ALL_TESTS();
}
