// The wait for a program's first window: the display's top-level windows read with
// Xlib, their owners through _NET_WM_PID or the X-Resource extension, the process's
// end through a pidfd.

#include "platform/ui/first_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_probe.h"

namespace platform::ui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLookAgain = std::chrono::milliseconds(200);  // without news from the display
constexpr auto kLookAtMost = std::chrono::milliseconds(50);  // between two looks
constexpr int kAncestryLimit = 64;

void note_lost(::Display*, void* lost) { *static_cast<bool*>(lost) = true; }

// The parent process of `pid`; 0 when it cannot be read.
int parent_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // "pid (name) state ppid ...": the name may hold anything, up to the last ')'.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

// `candidate` is the program's process or one it started.
bool belongs(int candidate, int pid) {
  for (int step = 0; candidate > 1 && step < kAncestryLimit; ++step) {
    if (candidate == pid) return true;
    candidate = parent_of(candidate);
  }
  return false;
}

class DisplayWatch {
 public:
  explicit DisplayWatch(std::string_view name) {
    x11::install_error_handlers();
    std::string text(name);
    display_ = XOpenDisplay(text.c_str());
    if (display_ == nullptr) return;
    XSetIOErrorExitHandler(display_, note_lost, &lost_);
    net_wm_pid_ = XInternAtom(display_, "_NET_WM_PID", False);
    int event = 0, error = 0;
    res_ = XResQueryExtension(display_, &event, &error) != 0;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XFlush(display_);
  }
  ~DisplayWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  DisplayWatch(const DisplayWatch&) = delete;
  DisplayWatch& operator=(const DisplayWatch&) = delete;

  bool usable() const { return display_ != nullptr && !lost_; }
  int descriptor() const { return ConnectionNumber(display_); }
  // Takes every event; true when there was one.
  bool drain() {
    bool any = false;
    while (!lost_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      any = true;
    }
    return any;
  }

  // A viewable top-level window of the process or of one it started.
  bool shows(int pid) {
    for (::Window top : children(DefaultRootWindow(display_))) {
      if (!viewable(top)) continue;
      if (owned_by(top, pid)) return true;
      for (::Window client : children(top))  // the client inside a window manager's frame
        if (viewable(client) && owned_by(client, pid)) return true;
      if (lost_) return false;
    }
    return false;
  }

 private:
  std::vector<::Window> children(::Window window) {
    ::Window root = 0, parent = 0, *list = nullptr;
    unsigned int count = 0;
    std::vector<::Window> result;
    if (!lost_ && XQueryTree(display_, window, &root, &parent, &list, &count) && list != nullptr)
      result.assign(list, list + count);
    if (list != nullptr) XFree(list);
    return result;
  }

  bool viewable(::Window window) {
    XWindowAttributes attributes{};
    return !lost_ && XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
  }

  // The process the window names (_NET_WM_PID), else the one its connection
  // belongs to; 0 when neither is known.
  int owner(::Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    int pid = 0;
    if (XGetWindowProperty(display_, window, net_wm_pid_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && type == XA_CARDINAL && format == 32 && items == 1)
      pid = static_cast<int>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    if (pid > 0 || !res_) return pid;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display_, 1, &spec, &count, &values) == Success) {
      for (long i = 0; i < count && pid <= 0; ++i) pid = XResGetClientPid(&values[i]);
      XResClientIdsDestroy(count, values);
    }
    return pid > 0 ? pid : 0;
  }

  bool owned_by(::Window window, int pid) {
    int candidate = owner(window);
    return candidate > 0 && belongs(candidate, pid);
  }

  ::Display* display_ = nullptr;
  bool lost_ = false;
  bool res_ = false;
  Atom net_wm_pid_ = 0;
};

// A descriptor that becomes readable when the process ends; -1 when none can be had.
int watch_process(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

FirstWindow wait_for_first_window(int pid, std::string_view display_name, std::chrono::milliseconds timeout,
                                  Waitable* cancel) {
  const auto deadline = Clock::now() + timeout;
  if (pid <= 0) return FirstWindow::ended;
  if (display_name.empty() ||
      x11::probe_display(display_name, std::min(timeout, x11::kDisplayAnswerBound)) != x11::ProbeResult::answered)
    return FirstWindow::no_display;
  DisplayWatch display(display_name);
  if (!display.usable()) return FirstWindow::no_display;

  int process = watch_process(pid);
  if (process < 0 && errno == ESRCH) return FirstWindow::ended;
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{process};

  for (;;) {
    if (display.shows(pid)) return FirstWindow::shown;
    if (!display.usable()) return FirstWindow::no_display;
    if (process < 0 && ::kill(pid, 0) != 0 && errno == ESRCH) return FirstWindow::ended;
    // The next look: when the display's windows change, but not sooner than
    // kLookAtMost after this one; without news after kLookAgain.
    const auto looked = Clock::now();
    bool news = false;
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline) return FirstWindow::timed_out;
      const auto until = std::min(deadline, looked + (news ? kLookAtMost : kLookAgain));
      if (now >= until) break;
      pollfd watched[3] = {{display.descriptor(), POLLIN, 0},
                           {process, POLLIN, 0},
                           {cancel ? cancel->wait_descriptor() : -1, POLLIN, 0}};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
      const int ready = ::poll(watched, 3, static_cast<int>(wait));
      if (ready < 0 && errno != EINTR) return FirstWindow::timed_out;
      if (ready <= 0) continue;
      if (watched[2].revents != 0 && cancel->acquire()) return FirstWindow::cancelled;
      if (watched[1].revents != 0) return display.shows(pid) ? FirstWindow::shown : FirstWindow::ended;
      if (watched[0].revents != 0 && display.drain()) news = true;
      if (!display.usable()) return FirstWindow::no_display;
    }
  }
}

}  // namespace platform::ui
