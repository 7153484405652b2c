// The touch keyboard's window on the X display, through Xlib.
//
// The keyboard's top-level window is found by its WM_CLASS among the root window's
// children; under a window manager the client window sits inside a frame, so
// windows without a class are searched a few levels down. Xlib reports protocol
// errors (a window that went away while it was looked at) and a broken connection
// through process-wide handlers that would end the process; for the length of the
// search both are replaced by handlers that return, and the display's exit handler
// notes the lost connection, after which every further call fails at once.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <mutex>

#include "platform/keyboard/touch_keyboard.h"
#include "platform/process.h"

namespace platform::keyboard {
namespace {

constexpr char kInstanceName[] = "onboard";
constexpr char kClassName[] = "Onboard";
constexpr int kFrameDepth = 3;

std::mutex g_error_handler_mutex;  // the error handlers are process-wide

int ignore_protocol_error(Display*, XErrorEvent*) { return 0; }
int ignore_io_error(Display*) { return 0; }

void note_lost_connection(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

class window_search {
 public:
  window_search(Display* display, const bool& lost) : display_(display), lost_(lost) {}

  // True when `window` or, for a window without a class, one below it is the
  // keyboard's window and viewable.
  bool find(Window window, int depth) {
    if (lost_) return false;
    XClassHint hint{};
    if (XGetClassHint(display_, window, &hint) != 0) {
      bool ours = hint.res_name != nullptr && hint.res_class != nullptr &&
                  std::strcmp(hint.res_name, kInstanceName) == 0 && std::strcmp(hint.res_class, kClassName) == 0;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
      return ours && viewable(window);
    }
    return depth < kFrameDepth && find_among_children(window, depth + 1);
  }

  bool find_among_children(Window window, int depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (lost_ || XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) found = find(children[i], depth);
    if (children != nullptr) XFree(children);
    return found;
  }

 private:
  bool viewable(Window window) {
    XWindowAttributes attributes{};
    return !lost_ && XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  Display* display_;
  const bool& lost_;
};

}  // namespace

bool is_visible() {
  auto name = process::get_environment_variable("DISPLAY");
  if (!name || name->empty()) return false;
  std::lock_guard lock(g_error_handler_mutex);
  auto previous = XSetErrorHandler(ignore_protocol_error);
  auto previousIo = XSetIOErrorHandler(ignore_io_error);
  bool found = false;
  if (Display* display = XOpenDisplay(name->c_str())) {
    bool lost = false;
    XSetIOErrorExitHandler(display, note_lost_connection, &lost);
    found = window_search(display, lost).find_among_children(DefaultRootWindow(display), 0);
    XCloseDisplay(display);
  }
  XSetIOErrorHandler(previousIo);
  XSetErrorHandler(previous);
  return found;
}

}  // namespace platform::keyboard
