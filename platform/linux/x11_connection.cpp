// The X server side of the window layer, through Xlib, XInput 2 and RandR.

#include "platform/linux/x11_connection.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/linux/x11_probe.h"
#include "platform/unicode.h"

namespace platform::ui::x11 {
namespace {

int ignore_protocol_error(Display*, XErrorEvent*) { return 0; }
int return_from_io_error(Display*) { return 0; }

WPARAM keys_of(unsigned int state) {
  WPARAM keys = 0;
  if (state & ShiftMask) keys |= MK_SHIFT;
  if (state & ControlMask) keys |= MK_CONTROL;
  if (state & Button1Mask) keys |= MK_LBUTTON;
  if (state & Button2Mask) keys |= MK_MBUTTON;
  if (state & Button3Mask) keys |= MK_RBUTTON;
  return keys;
}

WPARAM button_key(int button) {
  switch (button) {
    case 1: return MK_LBUTTON;
    case 2: return MK_MBUTTON;
    case 3: return MK_RBUTTON;
    default: return 0;
  }
}

// The virtual key of an unshifted key symbol; 0 for keys without one.
UINT virtual_key(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return static_cast<UINT>('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<UINT>(sym);
  if (sym >= XK_0 && sym <= XK_9) return static_cast<UINT>(sym);
  if (sym >= XK_F1 && sym <= XK_F24) return static_cast<UINT>(VK_F1 + (sym - XK_F1));
  switch (sym) {
    case XK_BackSpace: return VK_BACK;
    case XK_Tab:
    case XK_ISO_Left_Tab: return VK_TAB;
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_Shift_L:
    case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R: return VK_MENU;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Prior:
    case XK_KP_Prior: return VK_PRIOR;
    case XK_Next:
    case XK_KP_Next: return VK_NEXT;
    case XK_End:
    case XK_KP_End: return VK_END;
    case XK_Home:
    case XK_KP_Home: return VK_HOME;
    case XK_Left:
    case XK_KP_Left: return VK_LEFT;
    case XK_Up:
    case XK_KP_Up: return VK_UP;
    case XK_Right:
    case XK_KP_Right: return VK_RIGHT;
    case XK_Down:
    case XK_KP_Down: return VK_DOWN;
    case XK_Insert:
    case XK_KP_Insert: return VK_INSERT;
    case XK_Delete:
    case XK_KP_Delete: return VK_DELETE;
    case XK_KP_Add: return VK_ADD;
    case XK_KP_Subtract: return VK_SUBTRACT;
    case XK_plus:
    case XK_equal: return VK_OEM_PLUS;
    case XK_minus: return VK_OEM_MINUS;
    case XF86XK_Back: return VK_BROWSER_BACK;
    case XF86XK_Forward: return VK_BROWSER_FORWARD;
    default: return 0;
  }
}

// What a key press typed, as UTF-16.
std::u16string typed_text(XKeyEvent& event) {
  char bytes[16];
  KeySym sym = NoSymbol;
  int n = XLookupString(&event, bytes, sizeof bytes, &sym, nullptr);
  char32_t code = 0;
  if ((sym & 0xFF000000u) == 0x01000000u)
    code = static_cast<char32_t>(sym & 0x00FFFFFFu);
  else if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF))
    code = static_cast<char32_t>(sym);
  else if (n == 1)
    code = static_cast<unsigned char>(bytes[0]);  // control characters: CR, BS, TAB, ESC, Ctrl+letter
  else
    return {};
  if (code == 0x7F) return {};  // Delete types nothing
  return unicode::code_point_to_utf16(code);
}

RECT intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return RECT{};
  return r;
}

using Clock = std::chrono::steady_clock;

// The connection that a server took and left unanswered on the thread's last
// attempt, kept so that the next one asks whether the answer came meanwhile
// instead of waiting again.
thread_local PendingProbe t_pending;

}  // namespace

struct Connection::State {
  Display* display = nullptr;
  bool lost = false;
  // Calls into Xlib under way (on the connection's thread), and since when the
  // outermost one runs (0 while none does), for the watchdog.
  int calls = 0;
  std::atomic<Clock::rep> busy_since{0};
  // Set when the watchdog cut the connection.
  std::atomic<bool> stalled{false};
  int watched_fd = -1;   // the watchdog's own descriptor of the connection's socket
  bool restack = false;  // another window may have come above the topmost ones
  int xi_opcode = -1;
  bool randr = false;
  Atom wm_protocols = 0, wm_delete = 0, net_wm_name = 0, utf8 = 0, net_wm_state = 0, net_wm_state_above = 0,
       net_workarea = 0, net_wm_pid = 0, window_text = 0, net_wm_icon = 0, net_active_window = 0, net_supported = 0,
       net_supporting_wm_check = 0;
  struct Window {
    int width = 0, height = 0;
    bool framed = true;
    bool mapped = false;
    bool focus_on_map = false;
    bool first_frame = false;  // the background holds the first frame until the map shows
    bool topmost = false;
    WindowId owner = 0;  // the window it is transient for
  };
  std::unordered_map<WindowId, Window> windows;
  std::unordered_map<int, Cursor> cursors;
  std::unordered_set<unsigned int> pressed_keys;

  ::Window root() const { return DefaultRootWindow(display); }

  // Copies an area of a back buffer (32-bit pixels as a 24-bit TrueColor visual
  // takes them) to the same place of a window or pixmap.
  void put(Drawable target, cairo_surface_t* back_buffer, const RECT& area) {
    int width = cairo_image_surface_get_width(back_buffer), height = cairo_image_surface_get_height(back_buffer);
    RECT r = intersect(area, RECT{0, 0, width, height});
    if (r.right <= r.left || r.bottom <= r.top) return;
    int screen = DefaultScreen(display);
    XImage* image = XCreateImage(
        display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
        reinterpret_cast<char*>(cairo_image_surface_get_data(back_buffer)), static_cast<unsigned>(width),
        static_cast<unsigned>(height), 32, cairo_image_surface_get_stride(back_buffer));
    if (image == nullptr) return;
    GC gc = DefaultGC(display, screen);
    XPutImage(display, target, gc, image, r.left, r.top, r.left, r.top, static_cast<unsigned>(r.right - r.left),
              static_cast<unsigned>(r.bottom - r.top));
    image->data = nullptr;  // the back buffer's memory stays the surface's
    XDestroyImage(image);
  }

  // The place and size asked for are the client area's: static gravity has the
  // window manager put its frame around the client area instead of moving it, so
  // that a position read back and set again stays where it is.
  void frame_hints(WindowId id, const RECT& rect) {
    XSizeHints hints{};
    hints.flags = USPosition | USSize | PPosition | PSize | PWinGravity;
    hints.win_gravity = StaticGravity;
    hints.x = rect.left;
    hints.y = rect.top;
    hints.width = std::max<LONG>(1, rect.right - rect.left);
    hints.height = std::max<LONG>(1, rect.bottom - rect.top);
    XSetWMNormalHints(display, id, &hints);
  }
};

// WM_CLASS of the process's windows: quillet's until the process names its own id.
struct ApplicationClass {
  std::mutex mutex;
  std::string instance = "quillet", class_name = "Quillet";
};
ApplicationClass& application_class_storage() {
  static ApplicationClass* storage = new ApplicationClass;  // never destroyed: threads may outlive main
  return *storage;
}
std::pair<std::string, std::string> application_class() {
  auto& storage = application_class_storage();
  std::lock_guard lock(storage.mutex);
  return {storage.instance, storage.class_name};
}

void note_lost(Display*, void* state) { static_cast<Connection::State*>(state)->lost = true; }

void install_error_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(ignore_protocol_error);
    XSetIOErrorHandler(return_from_io_error);
  });
}

namespace {

// Cuts the connections whose server takes longer than kAnswerBound over a call:
// shutting their socket down ends the call as a broken connection.
class Watchdog {
 public:
  static Watchdog& instance() {
    static Watchdog* watchdog = new Watchdog;  // never destroyed: connections may outlive main
    return *watchdog;
  }
  void watch(Connection::State& s, int fd) {
    std::lock_guard lock(mutex_);
    s.watched_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    states_.push_back(&s);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    changed_.notify_all();
  }
  void forget(Connection::State& s) {
    std::lock_guard lock(mutex_);
    std::erase(states_, &s);
    if (s.watched_fd >= 0) ::close(s.watched_fd);
    s.watched_fd = -1;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (states_.empty())
        changed_.wait(lock);
      else
        changed_.wait_for(lock, std::chrono::milliseconds(250));
      const Clock::rep now = Clock::now().time_since_epoch().count();
      const Clock::rep bound = std::chrono::duration_cast<Clock::duration>(kAnswerBound).count();
      for (Connection::State* s : states_) {
        Clock::rep since = s->busy_since.load(std::memory_order_relaxed);
        if (since != 0 && now - since > bound && s->watched_fd >= 0) {
          s->stalled.store(true, std::memory_order_relaxed);
          ::shutdown(s->watched_fd, SHUT_RDWR);
          ::close(s->watched_fd);
          s->watched_fd = -1;
        }
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Connection::State*> states_;
  bool started_ = false;
};

// Marks a call into Xlib for the watchdog.
class Call {
 public:
  explicit Call(Connection::State& s) : s_(s) {
    if (s_.calls++ == 0) s_.busy_since.store(Clock::now().time_since_epoch().count() | 1, std::memory_order_relaxed);
  }
  ~Call() {
    if (--s_.calls == 0) s_.busy_since.store(0, std::memory_order_relaxed);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  Connection::State& s_;
};

}  // namespace

std::unique_ptr<Connection> Connection::open() {
  install_error_handlers();
  const char* name = std::getenv("DISPLAY");
  Display* display = nullptr;
  if (name != nullptr && *name != '\0') {
    // Xlib waits for ever on a server that takes the connection and never answers;
    // one that does not answer in time is none.
    if (probe_display(name, kAnswerBound, t_pending) == ProbeResult::answered) display = XOpenDisplay(name);
  }
  if (display == nullptr) {
    set_last_error(ERROR_DEVICE_NOT_CONNECTED);
    return nullptr;
  }
  std::unique_ptr<Connection> connection(new Connection);
  connection->state_ = std::make_unique<State>();
  State& s = *connection->state_;
  s.display = display;
  XSetIOErrorExitHandler(display, note_lost, &s);
  Watchdog::instance().watch(s, ConnectionNumber(display));
  Call call(s);
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(display, True, &detectable);
  s.wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  s.wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  s.net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  s.utf8 = XInternAtom(display, "UTF8_STRING", False);
  s.net_wm_state = XInternAtom(display, "_NET_WM_STATE", False);
  s.net_wm_state_above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  s.net_workarea = XInternAtom(display, "_NET_WORKAREA", False);
  s.net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  s.window_text = XInternAtom(display, "_QUILLET_WINDOW_TEXT", False);
  s.net_wm_icon = XInternAtom(display, "_NET_WM_ICON", False);
  s.net_active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  s.net_supported = XInternAtom(display, "_NET_SUPPORTED", False);
  s.net_supporting_wm_check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  // What comes, goes and moves among the top-level windows, for keep_topmost.
  XSelectInput(display, s.root(), SubstructureNotifyMask);
  int event = 0, error = 0;
  if (XQueryExtension(display, "XInputExtension", &s.xi_opcode, &event, &error)) {
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) s.xi_opcode = -1;
  } else {
    s.xi_opcode = -1;
  }
  s.randr = XRRQueryExtension(display, &event, &error) != 0;
  return connection;
}

Connection::~Connection() {
  if (!state_ || state_->display == nullptr) return;
  State& s = *state_;
  {
    Call call(s);
    if (!s.lost) {
      for (auto& [shape, cursor] : s.cursors) XFreeCursor(s.display, cursor);
      for (auto& [id, window] : s.windows) XDestroyWindow(s.display, id);
      XSync(s.display, False);
    }
  }
  // The watchdog lets go of the socket before it is closed.
  Watchdog::instance().forget(s);
  XCloseDisplay(s.display);
}

int Connection::descriptor() const noexcept { return state_->lost ? -1 : ConnectionNumber(state_->display); }
bool Connection::lost() const noexcept { return state_->lost; }
bool Connection::stalled() const noexcept { return state_->stalled.load(std::memory_order_relaxed); }

bool Connection::hung_up() noexcept {
  State& s = *state_;
  if (s.lost) return true;
  pollfd watched{ConnectionNumber(s.display), POLLIN, 0};
  if (::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))) s.lost = true;
  return s.lost;
}

void Connection::flush() {
  State& s = *state_;
  Call call(s);
  if (!s.lost) XFlush(s.display);
}

WindowId Connection::create_window(const RECT& rect, bool framed, std::string_view title, WindowId transient_for) {
  State& s = *state_;
  Call call(s);
  if (s.lost) return 0;
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = None;
  attributes.bit_gravity = NorthWestGravity;
  attributes.override_redirect = framed ? False : True;
  attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                          LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask;
  unsigned int width = static_cast<unsigned int>(std::max<LONG>(1, rect.right - rect.left));
  unsigned int height = static_cast<unsigned int>(std::max<LONG>(1, rect.bottom - rect.top));
  WindowId id =
      XCreateWindow(s.display, s.root(), rect.left, rect.top, width, height, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWBackPixmap | CWBitGravity | CWOverrideRedirect | CWEventMask, &attributes);
  if (id == 0) return 0;
  XSetWMProtocols(s.display, id, &s.wm_delete, 1);
  auto [instance, class_name] = application_class();
  XClassHint hint{instance.data(), class_name.data()};
  XSetClassHint(s.display, id, &hint);
  long pid = static_cast<long>(::getpid());
  XChangeProperty(s.display, id, s.net_wm_pid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid),
                  1);
  if (transient_for != 0) XSetTransientForHint(s.display, id, transient_for);
  s.frame_hints(id, rect);
  if (s.xi_opcode >= 0) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_TouchBegin);
    XISetMask(bits, XI_TouchUpdate);
    XISetMask(bits, XI_TouchEnd);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(s.display, id, &mask, 1);
  }
  State::Window& window = s.windows[id];
  window.width = static_cast<int>(width);
  window.height = static_cast<int>(height);
  window.framed = framed;
  window.owner = transient_for;
  set_title(id, title);
  return id;
}

void Connection::destroy_window(WindowId id) {
  State& s = *state_;
  Call call(s);
  auto it = s.windows.find(id);
  if (it == s.windows.end()) return;
  s.windows.erase(it);
  if (!s.lost) {
    // A round trip, so that the window is gone from the screen when this returns
    // (what the caller reports next may be read as "the window is gone").
    XDestroyWindow(s.display, id);
    XSync(s.display, False);
  }
}

void Connection::show(WindowId id, bool activate, cairo_surface_t* first_frame) {
  State& s = *state_;
  Call call(s);
  auto it = s.windows.find(id);
  if (s.lost || it == s.windows.end()) return;
  it->second.focus_on_map = activate;
  if (!it->second.mapped && first_frame != nullptr) {
    // The server fills a window that comes on the screen with its background: the
    // first frame, so that nothing else shows before the first paint arrives.
    cairo_surface_flush(first_frame);
    const int width = cairo_image_surface_get_width(first_frame), height = cairo_image_surface_get_height(first_frame);
    const int screen = DefaultScreen(s.display);
    Pixmap pixmap = XCreatePixmap(s.display, id, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  static_cast<unsigned>(DefaultDepth(s.display, screen)));
    s.put(pixmap, first_frame, RECT{0, 0, width, height});
    XSetWindowBackgroundPixmap(s.display, id, pixmap);
    XFreePixmap(s.display, pixmap);
    it->second.first_frame = true;
  }
  if (it->second.mapped) {
    if (activate) {
      XRaiseWindow(s.display, id);
      XSetInputFocus(s.display, id, RevertToParent, CurrentTime);
    }
  } else if (activate) {
    XMapRaised(s.display, id);
  } else {
    XMapWindow(s.display, id);
  }
  it->second.mapped = true;
  XFlush(s.display);
}

void Connection::hide(WindowId id) {
  State& s = *state_;
  Call call(s);
  auto it = s.windows.find(id);
  if (s.lost || it == s.windows.end() || !it->second.mapped) return;
  if (it->second.framed)
    XWithdrawWindow(s.display, id, DefaultScreen(s.display));
  else
    XUnmapWindow(s.display, id);
  it->second.mapped = false;
  XFlush(s.display);
}

void Connection::iconify(WindowId id) {
  State& s = *state_;
  Call call(s);
  auto it = s.windows.find(id);
  if (s.lost || it == s.windows.end()) return;
  if (it->second.framed)
    XIconifyWindow(s.display, id, DefaultScreen(s.display));
  else
    XUnmapWindow(s.display, id);
  it->second.mapped = false;
  XFlush(s.display);
}

void Connection::configure(WindowId id, const RECT& rect, bool framed) {
  State& s = *state_;
  Call call(s);
  auto it = s.windows.find(id);
  if (s.lost || it == s.windows.end()) return;
  State::Window& window = it->second;
  unsigned int width = static_cast<unsigned int>(std::max<LONG>(1, rect.right - rect.left));
  unsigned int height = static_cast<unsigned int>(std::max<LONG>(1, rect.bottom - rect.top));
  bool remap = false;
  if (framed != window.framed) {
    // The window manager takes or leaves a window only while it is unmapped.
    remap = window.mapped;
    if (remap) hide(id);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = framed ? False : True;
    XChangeWindowAttributes(s.display, id, CWOverrideRedirect, &attributes);
    window.framed = framed;
  }
  s.frame_hints(id, rect);
  XMoveResizeWindow(s.display, id, rect.left, rect.top, width, height);
  window.width = static_cast<int>(width);
  window.height = static_cast<int>(height);
  if (remap) show(id, true);
  XFlush(s.display);
}

void Connection::set_title(WindowId id, std::string_view title) {
  State& s = *state_;
  Call call(s);
  if (s.lost || !s.windows.count(id)) return;
  std::string text(title);
  XStoreName(s.display, id, text.c_str());
  XChangeProperty(s.display, id, s.net_wm_name, s.utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

void Connection::set_description(WindowId id, std::string_view text) {
  State& s = *state_;
  Call call(s);
  if (s.lost || !s.windows.count(id)) return;
  XChangeProperty(s.display, id, s.window_text, s.utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  XFlush(s.display);
}

void Connection::set_icons(WindowId id, const std::vector<unsigned long>& icons) {
  State& s = *state_;
  Call call(s);
  if (s.lost || !s.windows.count(id)) return;
  if (icons.empty()) {
    XDeleteProperty(s.display, id, s.net_wm_icon);
  } else {
    // Format 32 properties travel as an array of longs, whatever their width.
    XChangeProperty(s.display, id, s.net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(icons.data()), static_cast<int>(icons.size()));
  }
  XFlush(s.display);
}

void Connection::raise(WindowId id) {
  State& s = *state_;
  Call call(s);
  if (!s.lost && s.windows.count(id)) XRaiseWindow(s.display, id);
}

void Connection::lower(WindowId id) {
  State& s = *state_;
  Call call(s);
  if (!s.lost && s.windows.count(id)) XLowerWindow(s.display, id);
}

void Connection::set_topmost(WindowId id, bool topmost) {
  State& s = *state_;
  Call call(s);
  auto it = s.windows.find(id);
  if (s.lost || it == s.windows.end()) return;
  it->second.topmost = topmost;
  if (it->second.framed) {
    // _NET_WM_STATE: a request to the window manager while mapped, the initial state before.
    if (it->second.mapped) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = id;
      event.xclient.message_type = s.net_wm_state;
      event.xclient.format = 32;
      event.xclient.data.l[0] = topmost ? 1 : 0;
      event.xclient.data.l[1] = static_cast<long>(s.net_wm_state_above);
      event.xclient.data.l[3] = 1;
      XSendEvent(s.display, s.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else if (topmost) {
      XChangeProperty(s.display, id, s.net_wm_state, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&s.net_wm_state_above), 1);
    } else {
      XDeleteProperty(s.display, id, s.net_wm_state);
    }
  }
  if (topmost) XRaiseWindow(s.display, id);
}

void Connection::focus(WindowId id) {
  State& s = *state_;
  Call call(s);
  auto it = s.windows.find(id);
  if (s.lost || it == s.windows.end() || !it->second.mapped) return;
  XSetInputFocus(s.display, id, RevertToParent, CurrentTime);
}

void Connection::set_cursor(WindowId id, int shape) {
  State& s = *state_;
  Call call(s);
  if (s.lost || !s.windows.count(id)) return;
  auto it = s.cursors.find(shape);
  if (it == s.cursors.end())
    it = s.cursors.emplace(shape, XCreateFontCursor(s.display, static_cast<unsigned>(shape))).first;
  XDefineCursor(s.display, id, it->second);
  XFlush(s.display);
}

void Connection::present(WindowId id, cairo_surface_t* back_buffer, const RECT& area) {
  State& s = *state_;
  Call call(s);
  auto it = s.windows.find(id);
  if (s.lost || it == s.windows.end() || back_buffer == nullptr) return;
  s.put(id, back_buffer, area);
  XFlush(s.display);
}

void Connection::read_events(std::vector<Event>& events) {
  State& s = *state_;
  Call call(s);
  while (!s.lost && XPending(s.display) > 0) {
    XEvent xe;
    XNextEvent(s.display, &xe);
    if (s.lost) break;
    Event e;
    e.window = xe.xany.window;
    switch (xe.type) {
      case Expose:
        e.kind = Event::Kind::expose;
        e.x = xe.xexpose.x;
        e.y = xe.xexpose.y;
        e.width = xe.xexpose.width;
        e.height = xe.xexpose.height;
        events.push_back(e);
        break;
      case ConfigureNotify: {
        if (xe.xconfigure.event != xe.xconfigure.window) {
          s.restack = true;  // a top-level window moved in the stacking order, or changed
          break;
        }
        auto it = s.windows.find(xe.xconfigure.window);
        if (it == s.windows.end()) break;
        e.window = xe.xconfigure.window;
        e.kind = Event::Kind::configure;
        e.width = xe.xconfigure.width;
        e.height = xe.xconfigure.height;
        it->second.width = e.width;
        it->second.height = e.height;
        if (!it->second.framed || xe.xconfigure.send_event) {
          e.root_x = xe.xconfigure.x;
          e.root_y = xe.xconfigure.y;
        } else {
          ::Window child = 0;
          XTranslateCoordinates(s.display, e.window, s.root(), 0, 0, &e.root_x, &e.root_y, &child);
        }
        events.push_back(e);
        break;
      }
      case MapNotify: {
        if (xe.xmap.event != xe.xmap.window) {
          s.restack = true;  // a top-level window appeared
          break;
        }
        auto it = s.windows.find(xe.xmap.window);
        if (it != s.windows.end() && it->second.focus_on_map) {
          it->second.focus_on_map = false;
          XSetInputFocus(s.display, xe.xmap.window, RevertToParent, CurrentTime);
        }
        // The first frame is on the screen: later exposures wait for the paint
        // instead of showing it again.
        if (it != s.windows.end() && it->second.first_frame) {
          it->second.first_frame = false;
          XSetWindowBackgroundPixmap(s.display, xe.xmap.window, None);
        }
        break;
      }
      case CirculateNotify:
      case ReparentNotify: s.restack = true; break;
      case DestroyNotify:
        // One of ours that another client destroyed (ours that we destroy are
        // forgotten first).
        if (s.windows.erase(xe.xdestroywindow.window) != 0) {
          e.kind = Event::Kind::destroyed;
          e.window = xe.xdestroywindow.window;
          events.push_back(e);
        }
        break;
      case ButtonPress:
      case ButtonRelease:
        e.kind = xe.type == ButtonPress ? Event::Kind::button_down : Event::Kind::button_up;
        e.x = xe.xbutton.x;
        e.y = xe.xbutton.y;
        e.root_x = xe.xbutton.x_root;
        e.root_y = xe.xbutton.y_root;
        e.button = static_cast<int>(xe.xbutton.button);
        e.keys = keys_of(xe.xbutton.state);
        if (xe.type == ButtonPress)
          e.keys |= button_key(e.button);
        else
          e.keys &= ~button_key(e.button);
        e.alt = (xe.xbutton.state & Mod1Mask) != 0;
        e.time = static_cast<DWORD>(xe.xbutton.time);
        events.push_back(e);
        break;
      case MotionNotify:
        // Only the last of a run of moves matters.
        if (XPending(s.display) > 0) {
          XEvent next;
          XPeekEvent(s.display, &next);
          if (next.type == MotionNotify && next.xmotion.window == xe.xmotion.window) break;
        }
        e.kind = Event::Kind::motion;
        e.x = xe.xmotion.x;
        e.y = xe.xmotion.y;
        e.root_x = xe.xmotion.x_root;
        e.root_y = xe.xmotion.y_root;
        e.keys = keys_of(xe.xmotion.state);
        e.time = static_cast<DWORD>(xe.xmotion.time);
        events.push_back(e);
        break;
      case LeaveNotify:
        if (xe.xcrossing.mode != NotifyNormal || xe.xcrossing.detail == NotifyInferior) break;
        e.kind = Event::Kind::leave;
        e.root_x = xe.xcrossing.x_root;
        e.root_y = xe.xcrossing.y_root;
        events.push_back(e);
        break;
      case KeyPress:
      case KeyRelease: {
        e.kind = xe.type == KeyPress ? Event::Kind::key_down : Event::Kind::key_up;
        e.vk = virtual_key(XLookupKeysym(&xe.xkey, 0));
        e.scan = static_cast<std::uint8_t>(xe.xkey.keycode);
        e.keys = keys_of(xe.xkey.state);
        e.alt = (xe.xkey.state & Mod1Mask) != 0;
        e.time = static_cast<DWORD>(xe.xkey.time);
        e.root_x = xe.xkey.x_root;
        e.root_y = xe.xkey.y_root;
        if (xe.type == KeyPress) {
          e.repeat = !s.pressed_keys.insert(xe.xkey.keycode).second;
          if (!(xe.xkey.state & Mod1Mask)) e.text = typed_text(xe.xkey);
        } else {
          s.pressed_keys.erase(xe.xkey.keycode);
        }
        events.push_back(e);
        break;
      }
      case ClientMessage:
        if (xe.xclient.message_type == s.wm_protocols && static_cast<Atom>(xe.xclient.data.l[0]) == s.wm_delete) {
          e.kind = Event::Kind::close_request;
          events.push_back(e);
        }
        break;
      case FocusIn:
        if (xe.xfocus.mode == NotifyNormal) {
          e.kind = Event::Kind::focus_in;
          events.push_back(e);
        }
        break;
      case GenericEvent:
        if (xe.xcookie.extension == s.xi_opcode && XGetEventData(s.display, &xe.xcookie)) {
          auto* device = static_cast<XIDeviceEvent*>(xe.xcookie.data);
          bool touch = true;
          switch (xe.xcookie.evtype) {
            case XI_TouchBegin: e.kind = Event::Kind::touch_begin; break;
            case XI_TouchUpdate: e.kind = Event::Kind::touch_update; break;
            case XI_TouchEnd: e.kind = Event::Kind::touch_end; break;
            default: touch = false; break;
          }
          if (touch) {
            e.window = device->event;
            e.x = static_cast<int>(device->event_x);
            e.y = static_cast<int>(device->event_y);
            e.root_x = static_cast<int>(device->root_x);
            e.root_y = static_cast<int>(device->root_y);
            e.touch = device->detail;
            e.time = static_cast<DWORD>(device->time);
            events.push_back(e);
          }
          XFreeEventData(s.display, &xe.xcookie);
        }
        break;
      default: break;
    }
  }
}

std::vector<Monitor> Connection::monitors() {
  State& s = *state_;
  Call call(s);
  std::vector<Monitor> result;
  if (s.lost) return result;
  if (s.randr) {
    int count = 0;
    if (XRRMonitorInfo* info = XRRGetMonitors(s.display, s.root(), True, &count)) {
      for (int i = 0; i < count; ++i) {
        Monitor m;
        m.rect = RECT{info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height};
        m.primary = info[i].primary != 0;
        result.push_back(m);
      }
      XRRFreeMonitors(info);
    }
  }
  if (result.empty()) {
    int screen = DefaultScreen(s.display);
    result.push_back(Monitor{RECT{0, 0, DisplayWidth(s.display, screen), DisplayHeight(s.display, screen)}, {}, true});
  }
  if (std::none_of(result.begin(), result.end(), [](const Monitor& m) { return m.primary; }))
    result.front().primary = true;

  // The work area of the current desktop, where a window manager publishes one.
  RECT work{};
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(s.display, s.root(), s.net_workarea, 0, 4, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success &&
      data != nullptr && format == 32 && items >= 4) {
    auto* values = reinterpret_cast<long*>(data);
    work = RECT{static_cast<LONG>(values[0]), static_cast<LONG>(values[1]), static_cast<LONG>(values[0] + values[2]),
                static_cast<LONG>(values[1] + values[3])};
  }
  if (data != nullptr) XFree(data);
  for (auto& m : result) {
    m.work = work.right > work.left ? intersect(m.rect, work) : m.rect;
    if (m.work.right <= m.work.left) m.work = m.rect;
  }
  return result;
}

bool Connection::dpi(float& dpi_x, float& dpi_y) {
  State& s = *state_;
  Call call(s);
  if (s.lost) return false;
  dpi_x = dpi_y = 96.0f;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(s.display, s.root(), XA_RESOURCE_MANAGER, 0, 1 << 16, False, XA_STRING, &type, &format, &items,
                         &after, &data) == Success &&
      data != nullptr) {
    std::string resources(reinterpret_cast<char*>(data), items);
    for (std::size_t at = 0; at < resources.size();) {
      std::size_t end = resources.find('\n', at);
      if (end == std::string::npos) end = resources.size();
      std::string line = resources.substr(at, end - at);
      at = end + 1;
      if (line.rfind("Xft.dpi:", 0) != 0) continue;
      float value = std::strtof(line.c_str() + 8, nullptr);
      if (value >= 24.0f && value <= 960.0f) dpi_x = dpi_y = value;
    }
  }
  if (data != nullptr) XFree(data);
  return !s.lost;
}

bool Connection::pointer(POINT& point) {
  State& s = *state_;
  Call call(s);
  if (s.lost) return false;
  ::Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(s.display, s.root(), &root, &child, &x, &y, &wx, &wy, &mask) || s.lost) return false;
  point = POINT{x, y};
  return true;
}

std::vector<WindowId> Connection::stacking(const std::vector<WindowId>& ours) {
  State& s = *state_;
  Call call(s);
  std::vector<WindowId> order;
  if (s.lost) return order;
  std::unordered_set<WindowId> wanted(ours.begin(), ours.end());
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(s.display, s.root(), &root, &parent, &children, &count)) return order;
  for (unsigned int i = count; i-- > 0;) {
    if (wanted.count(children[i])) {
      order.push_back(children[i]);
      continue;
    }
    // A window manager's frame holds the client window a level down.
    ::Window r = 0, p = 0, *inner = nullptr;
    unsigned int n = 0;
    if (XQueryTree(s.display, children[i], &r, &p, &inner, &n)) {
      for (unsigned int j = n; j-- > 0;)
        if (wanted.count(inner[j])) order.push_back(inner[j]);
      if (inner) XFree(inner);
    }
  }
  if (children) XFree(children);
  return order;
}

namespace {

// The top-level window (a child of the root) that holds a window: itself, or the
// window manager's frame around it.
::Window top_level_of(Display* display, ::Window root, ::Window window) {
  for (int depth = 0; depth < 8; ++depth) {
    ::Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, window, &r, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
  return 0;
}

bool has_state(Display* display, ::Window window, Atom state, Atom wanted) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr && format == 32) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    found = std::find(atoms, atoms + items, wanted) != atoms + items;
  }
  if (data) XFree(data);
  return found;
}

}  // namespace

void Connection::keep_topmost() {
  State& s = *state_;
  Call call(s);
  if (s.lost || !s.restack) return;
  s.restack = false;
  // Ours that stay above: the mapped topmost windows and the windows they own.
  auto topmost = [&](WindowId id) {
    for (int depth = 0; depth < 16; ++depth) {
      auto it = s.windows.find(id);
      if (it == s.windows.end()) return false;
      if (it->second.topmost) return true;
      id = it->second.owner;
    }
    return false;
  };
  std::unordered_map<::Window, std::vector<WindowId>> held;  // top-level window -> ours in it
  for (auto& [id, window] : s.windows) {
    if (!window.mapped || !topmost(id)) continue;
    if (::Window top = top_level_of(s.display, s.root(), id)) held[top].push_back(id);
  }
  if (held.empty() || s.lost) return;

  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(s.display, s.root(), &root, &parent, &children, &count)) return;
  std::vector<::Window> order(children, children + count);  // bottom first
  if (children) XFree(children);
  std::size_t lowest = order.size();
  for (std::size_t i = 0; i < order.size() && lowest == order.size(); ++i)
    if (held.count(order[i])) lowest = i;
  bool covered = false;
  for (std::size_t i = lowest + 1; i < order.size() && !covered && !s.lost; ++i) {
    ::Window w = order[i];
    if (held.count(w)) continue;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(s.display, w, &attributes) || attributes.map_state != IsViewable) continue;
    if (s.windows.count(w)) {
      covered = true;  // one of ours that is not topmost
      continue;
    }
    // Windows that stay above themselves: menus, tooltips and keyboards, which
    // bypass the window manager, and windows the window manager keeps above.
    if (attributes.override_redirect) continue;
    bool above = has_state(s.display, w, s.net_wm_state, s.net_wm_state_above);
    ::Window r = 0, p = 0, *inner = nullptr;
    unsigned int n = 0;
    if (!above && XQueryTree(s.display, w, &r, &p, &inner, &n)) {
      for (unsigned int j = 0; j < n && !above; ++j)
        above = has_state(s.display, inner[j], s.net_wm_state, s.net_wm_state_above);
    }
    if (inner) XFree(inner);
    covered = !above;
  }
  if (!covered || s.lost) return;
  // Raised in their present order, so that they keep it among themselves.
  for (::Window top : order) {
    auto it = held.find(top);
    if (it == held.end()) continue;
    for (WindowId id : it->second) XRaiseWindow(s.display, id);
  }
  XFlush(s.display);
}

bool Connection::other_exists(WindowId id) {
  State& s = *state_;
  Call call(s);
  XWindowAttributes attributes{};
  return !s.lost && id != 0 && XGetWindowAttributes(s.display, id, &attributes) != 0 && !s.lost;
}

bool Connection::other_rect(WindowId id, RECT& rect) {
  State& s = *state_;
  Call call(s);
  XWindowAttributes attributes{};
  if (s.lost || id == 0 || !XGetWindowAttributes(s.display, id, &attributes) || s.lost) return false;
  int x = 0, y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(s.display, id, s.root(), 0, 0, &x, &y, &child) || s.lost) return false;
  rect = RECT{x, y, x + attributes.width, y + attributes.height};
  return true;
}

void Connection::show_other(WindowId id, bool map, bool raise) {
  State& s = *state_;
  Call call(s);
  if (s.lost || id == 0) return;
  if (map && raise)
    XMapRaised(s.display, id);
  else if (map)
    XMapWindow(s.display, id);
  else if (raise)
    XRaiseWindow(s.display, id);
  XFlush(s.display);
}

void Connection::activate_other(WindowId id) {
  State& s = *state_;
  Call call(s);
  if (s.lost || id == 0) return;
  // A window manager that says it is there (its check window names itself) and
  // offers activation activates the window itself.
  auto window_property = [&](::Window w, Atom name) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window value = 0;
    if (XGetWindowProperty(s.display, w, name, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr && format == 32 && items == 1)
      value = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return value;
  };
  ::Window check = window_property(s.root(), s.net_supporting_wm_check);
  bool managed = check != 0 && window_property(check, s.net_supporting_wm_check) == check &&
                 has_state(s.display, s.root(), s.net_supported, s.net_active_window);
  if (s.lost) return;
  if (managed) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = s.net_active_window;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // on the user's behalf, as a task bar asks
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(s.display, s.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XRaiseWindow(s.display, id);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(s.display, id, &attributes) && attributes.map_state == IsViewable)
      XSetInputFocus(s.display, id, RevertToParent, CurrentTime);
  }
  XFlush(s.display);
}

}  // namespace platform::ui::x11

namespace platform::ui {

bool set_current_process_explicit_app_user_model_id(std::string_view id) {
  if (id.empty() || id.find('\0') != std::string_view::npos) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto& storage = x11::application_class_storage();
  std::lock_guard lock(storage.mutex);
  storage.instance = program_invocation_short_name;
  storage.class_name = id;
  return true;
}

}  // namespace platform::ui
