/*
 * Finds windows on the X display by title, asks them to close and reads whether they are viewable,
 * all over one connection shared by the process. A caller gets an id from find_window or its
 * waiting form and hands it to the other functions. The waits repeat the plain queries through
 * poll, so a window that appears late is still found.
 */
#include "x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>
#include <vector>

namespace corvanta::testing::x11 {
namespace {

struct Display_ {
  Display* d = XOpenDisplay(nullptr);
  ~Display_() {
    if (d) XCloseDisplay(d);
  }
};

// Opened by the first call and closed when the process ends; a failed open leaves null for good,
// so callers test for it.
Display* display() {
  static Display_ shared;
  return shared.d;
}

std::string title_of(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // The length counts 32-bit units: 1024 of them take in titles of up to 4096 bytes.
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    std::string name(reinterpret_cast<char*>(data), count);
    XFree(data);
    return name;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    std::string out = name;
    XFree(name);
    return out;
  }
  return {};
}

template <typename F>
bool poll(std::chrono::milliseconds timeout, F done) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the clock, so a timeout of 0 still checks once, and a sleep that overruns the
    // deadline is followed by one last check.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace

std::optional<WindowId> find_window(const std::string& title) {
  Display* d = display();
  if (!d) return std::nullopt;
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) return std::nullopt;
  std::optional<WindowId> found;
  // Only direct children of the root are searched, from the bottom of the stack up; of two equal
  // titles the lower window wins.
  for (unsigned int i = 0; i < n && !found; ++i)
    if (title_of(d, children[i]) == title) found = children[i];
  if (children) XFree(children);
  return found;
}

std::optional<WindowId> wait_for_window(const std::string& title, std::chrono::milliseconds timeout) {
  std::optional<WindowId> found;
  poll(timeout, [&] { return (found = find_window(title)).has_value(); });
  return found;
}

bool is_viewable(WindowId window) {
  Display* d = display();
  XWindowAttributes attrs{};
  if (!d || !XGetWindowAttributes(d, window, &attrs)) return false;
  return attrs.map_state == IsViewable;
}

bool wait_viewable(WindowId window, bool viewable, std::chrono::milliseconds timeout) {
  return poll(timeout, [&] { return is_viewable(window) == viewable; });
}

bool request_close(WindowId window) {
  Display* d = display();
  if (!d) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
  // XSendEvent only queues the request in Xlib's buffer; without the flush it could stay there.
  XFlush(d);
  return sent;
}

}  // namespace corvanta::testing::x11
