#include "tests/support/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/reporting_server.h"
#include "tests/support/wait.h"

namespace quillet::testing {
namespace {

// Windows that go away while the tree is walked: their errors are no failure.
int ignoreError(Display*, XErrorEvent*) { return 0; }

void noteLost(Display*, void* lost) { *static_cast<bool*>(lost) = true; }
int returnFromIoError(Display*) { return 0; }

}  // namespace

struct XDisplay::Connection {
  Display* display = nullptr;
  bool lost = false;
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
  Window root() const { return DefaultRootWindow(display); }
};

namespace {

// The display's abstract socket name (which processes of other mount namespaces
// share), bound and never listening: a descriptor, or -1 (errno says why) when a
// server or another test holds it.
int bindDisplayName(const std::string& number) {
  const std::string path = "/tmp/.X11-unix/X" + number;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0)
    return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

// Whether a server could listen on the display: no lock file, and its socket name
// free.
bool displayFree(int number) {
  const std::string text = std::to_string(number);
  if (::access(("/tmp/.X" + text + "-lock").c_str(), F_OK) == 0) return false;
  const int fd = bindDisplayName(text);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The display a server starts on: a free one of 200 to 999, from a place that the
// moment chooses. Xvfb with -displayfd heeds no lock file: one asked for the first
// free number takes the lowest whose sockets it can bind, which a server just
// stopped (under a test that is about to connect to nothing) has freed. The servers
// of this range are chosen here, where a stopped server's lock keeps its number,
// and no first-free one reaches the range.
std::string freeDisplay(int attempt) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  const int start =
      static_cast<int>((static_cast<unsigned long long>(now) / 1000u + ::getpid() + attempt * 97u) % 800u);
  for (int i = 0; i < 800; ++i) {
    const int number = 200 + (start + i) % 800;
    if (displayFree(number)) return ":" + std::to_string(number);
  }
  throw std::runtime_error("no free display number of 200 to 999");
}

}  // namespace

XDisplay::XDisplay(Options options) : options_(options) {
  if (const char* previous = ::getenv("DISPLAY")) previousDisplay_ = previous;
  // A server or window manager that does not come up (a loaded machine) gets one
  // more try before the test fails.
  try {
    startServer(freeDisplay(0));
  } catch (const std::runtime_error& first) {
    stop();
    try {
      startServer(freeDisplay(1));
    } catch (const std::runtime_error& second) {
      stop();
      restoreDisplay();
      throw std::runtime_error(std::string(first.what()) + "\nand again: " + second.what());
    }
  }
  ::setenv("DISPLAY", name_.c_str(), 1);
}

// A server on the display given, with the test's connection and the window manager
// asked for.
void XDisplay::startServer(const std::string& display) {
  std::string screen = std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
  std::vector<std::string> arguments{"Xvfb", display,    "-displayfd", "3", "-nolisten",
                                     "tcp",  "-noreset", "-screen",    "0", screen};
  server_ = std::make_unique<ReportingServer>(arguments, folder_.file("xvfb.log"));
  name_ = ":" + server_->address();

  // A server that goes away under a test breaks its connections; Xlib must not end
  // the test process for that.
  XSetIOErrorHandler(returnFromIoError);
  connection_ = std::make_unique<Connection>();
  connection_->display = XOpenDisplay(name_.c_str());
  if (connection_->display == nullptr) throw std::runtime_error("cannot open " + name_);
  XSetIOErrorExitHandler(connection_->display, noteLost, &connection_->lost);

  if (options_.windowManager) startWindowManager();
}

void XDisplay::startWindowManager() {
  // twm's built-in configuration titles windows in a Helvetica font set that a bare
  // Xvfb does not have: it would end at the first window it frames, leaving that
  // window unmapped for ever. Its own configuration names the server's built-in
  // "fixed" font, in the C locale (whose font set that one font covers), and never
  // places a window by hand.
  const std::string configuration = folder_.file("twmrc");
  writeTextFile(configuration,
                "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                "IconManagerFont \"fixed\"\nRandomPlacement\nNoGrabServer\n");
  windowManager_ = std::make_unique<ChildProcess>(
      "/usr/bin/twm", ChildProcess::Options{{"-display", name_, "-f", configuration}, {"LC_ALL=C"}, {}, {}, {}});
  // The window manager is up once it has taken the root window's redirection, which
  // the root's event masks of all clients show (asking for the redirection here would
  // race with twm: whoever comes second is refused, and a refused twm ends).
  Display* d = connection_->display;
  bool ended = false;
  const bool ready = waitUntil([&] {
    if (windowManager_->wait(0ms)) return ended = true;
    XWindowAttributes root{};
    return XGetWindowAttributes(d, connection_->root(), &root) != 0 &&
           (root.all_event_masks & SubstructureRedirectMask) != 0;
  });
  if (ready && !ended) return;
  // What twm said stays in the test's folder and comes with the failure.
  const std::string said = windowManager_->errorOutput();
  writeTextFile(folder_.file("twm.log"), said);
  throw std::runtime_error("twm did not start on " + name_ +
                           (ended ? " (it ended with " + std::to_string(*windowManager_->wait(0ms)) + ")"
                                  : " (still waiting after " + std::to_string(kWaitBound.count() / 1000) + " s)") +
                           "; its standard error (" + folder_.file("twm.log") + "):\n" + said);
}

void XDisplay::stop() {
  windowManager_.reset();
  connection_.reset();
  server_.reset();
  releaseReservation();
}

void XDisplay::restoreDisplay() {
  if (previousDisplay_)
    ::setenv("DISPLAY", previousDisplay_->c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

XDisplay::~XDisplay() {
  // A window manager that ended during the test explains what it saw.
  if (windowManager_ && windowManager_->wait(0ms))
    std::fprintf(stderr, "twm on %s ended during the test with %d; its standard error:\n%s\n", name_.c_str(),
                 *windowManager_->wait(0ms), windowManager_->errorOutput().c_str());
  stop();
  restoreDisplay();
}

void XDisplay::setDpi(float dpi) {
  Display* d = connection_->display;
  std::string resources = "Xft.dpi:\t" + std::to_string(static_cast<int>(dpi)) + "\n";
  XChangeProperty(d, connection_->root(), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
  XSync(d, False);
}

void XDisplay::movePointer(int x, int y) {
  XTestFakeMotionEvent(connection_->display, DefaultScreen(connection_->display), x, y, CurrentTime);
  XSync(connection_->display, False);
}

void XDisplay::press(int button) {
  XTestFakeButtonEvent(connection_->display, static_cast<unsigned>(button), True, CurrentTime);
  XSync(connection_->display, False);
}

void XDisplay::release(int button) {
  XTestFakeButtonEvent(connection_->display, static_cast<unsigned>(button), False, CurrentTime);
  XSync(connection_->display, False);
}

void XDisplay::click(int x, int y, int button) {
  movePointer(x, y);
  press(button);
  release(button);
}

bool XDisplay::clickAndWaitForChange(const ShownWindow& window, int x, int y) {
  auto look = [&] { return area(window.x, window.y, window.width, window.height).pixels; };
  auto gone = [&] {
    auto now = shownWindow(window.title);
    return !now || now->id != window.id;
  };
  const auto before = look();
  click(x, y);
  return waitUntil([&] { return gone() || look() != before; });
}

void XDisplay::key(const std::string& keysym, const std::vector<std::string>& modifiers) {
  Display* d = connection_->display;
  auto code = [&](const std::string& name) {
    KeySym sym = XStringToKeysym(name.c_str());
    if (sym == NoSymbol) throw std::runtime_error("no key symbol " + name);
    return XKeysymToKeycode(d, sym);
  };
  for (auto& m : modifiers) XTestFakeKeyEvent(d, code(m), True, CurrentTime);
  XTestFakeKeyEvent(d, code(keysym), True, CurrentTime);
  XTestFakeKeyEvent(d, code(keysym), False, CurrentTime);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) XTestFakeKeyEvent(d, code(*it), False, CurrentTime);
  XSync(d, False);
}

std::uint32_t XDisplay::pixel(int x, int y) {
  Display* d = connection_->display;
  XImage* image = XGetImage(d, connection_->root(), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xFFFFFFFFu;
  auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return value;
}

XDisplay::Area XDisplay::area(int x, int y, int width, int height) {
  Area area{x, y, width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, 0xFFFFFFFFu)};
  XImage* image = XGetImage(connection_->display, connection_->root(), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return area;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      area.pixels[row * width + column] = static_cast<std::uint32_t>(XGetPixel(image, column, row)) & 0xFFFFFF;
  XDestroyImage(image);
  return area;
}

bool XDisplay::windowViewable(const std::string& title) { return shownWindow(title).has_value(); }

std::vector<XDisplay::ShownWindow> XDisplay::shownWindows() {
  Display* d = connection_->display;
  XSync(d, False);
  auto previous = XSetErrorHandler(ignoreError);
  Atom text = XInternAtom(d, "_QUILLET_WINDOW_TEXT", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  auto property = [&](Window w, Atom name) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(d, w, name, 0, 1 << 20, False, utf8, &type, &format, &items, &after, &data) == Success &&
        data != nullptr && type == utf8 && format == 8)
      value.assign(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    return value;
  };
  auto titleOf = [&](Window w) {
    std::string title = property(w, netName);
    char* name = nullptr;
    if (title.empty() && XFetchName(d, w, &name) && name != nullptr) title = name;
    if (name) XFree(name);
    return title;
  };
  auto childrenOf = [&](Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    std::vector<Window> list;
    if (XQueryTree(d, w, &root, &parent, &children, &n))
      for (unsigned int i = n; i-- > 0;) list.push_back(children[i]);  // topmost first
    if (children) XFree(children);
    return list;
  };
  // The titled window at or under a top-level one: our own windows, or the client
  // inside a window manager's frame.
  auto titled = [&](Window w, auto& self) -> std::optional<ShownWindow> {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    if (std::string title = titleOf(w); !title.empty()) {
      ShownWindow window{title, property(w, text), 0, 0, attributes.width, attributes.height, false, w};
      Window child = 0;
      XTranslateCoordinates(d, w, connection_->root(), 0, 0, &window.x, &window.y, &child);
      return window;
    }
    for (Window child : childrenOf(w))
      if (auto found = self(child, self)) return found;
    return std::nullopt;
  };
  std::vector<ShownWindow> shown;
  for (Window top : childrenOf(connection_->root())) {
    if (auto window = titled(top, titled)) {
      window->framed = titleOf(top).empty();
      shown.push_back(*window);
    }
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  return shown;
}

std::optional<XDisplay::ShownWindow> XDisplay::shownWindow(const std::string& title) {
  for (auto& window : shownWindows())
    if (window.title == title) return window;
  return std::nullopt;
}

std::vector<XDisplay::Icon> XDisplay::windowIcons(unsigned long window) {
  Display* d = connection_->display;
  XSync(d, False);
  auto previous = XSetErrorHandler(ignoreError);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Icon> icons;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                         &format, &items, &after, &data) == Success &&
      data != nullptr && type == XA_CARDINAL && format == 32) {
    // Format 32 items arrive as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i + 2 <= items;) {
      Icon icon{static_cast<int>(values[i]), static_cast<int>(values[i + 1]), {}};
      const unsigned long count = static_cast<unsigned long>(icon.width) * static_cast<unsigned long>(icon.height);
      i += 2;
      if (count > items - i) break;
      for (unsigned long k = 0; k < count; ++k) icon.pixels.push_back(static_cast<std::uint32_t>(values[i + k]));
      i += count;
      icons.push_back(std::move(icon));
    }
  }
  if (data) XFree(data);
  XSetErrorHandler(previous);
  return icons;
}

std::pair<std::string, std::string> XDisplay::windowClass(unsigned long window) {
  Display* d = connection_->display;
  XSync(d, False);
  auto previous = XSetErrorHandler(ignoreError);
  XClassHint hint{};
  std::pair<std::string, std::string> names;
  if (XGetClassHint(d, window, &hint)) {
    if (hint.res_name) names.first = hint.res_name;
    if (hint.res_class) names.second = hint.res_class;
  }
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  XSetErrorHandler(previous);
  return names;
}

unsigned long XDisplay::focusedWindow() {
  Window window = 0;
  int revert = 0;
  XGetInputFocus(connection_->display, &window, &revert);
  return window;
}

bool XDisplay::hasFocus(unsigned long window) {
  Display* d = connection_->display;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == PointerRoot) {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int buttons = 0;
    XQueryPointer(d, connection_->root(), &root, &child, &rootX, &rootY, &x, &y, &buttons);
    auto shown = shownWindows();
    for (const auto& top : shown)
      if (rootX >= top.x && rootX < top.x + top.width && rootY >= top.y && rootY < top.y + top.height)
        return top.id == window;
    return false;
  }
  auto previous = XSetErrorHandler(ignoreError);
  bool inside = false;
  for (Window at = focus; at != None && at != connection_->root() && !inside;) {
    inside = at == window;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, at, &root, &parent, &children, &n)) break;
    if (children) XFree(children);
    at = parent;
  }
  XSetErrorHandler(previous);
  return inside;
}

bool XDisplay::requestClose(const std::string& title) {
  auto window = shownWindow(title);
  if (!window) return false;
  Display* d = connection_->display;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window->id;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window->id, False, NoEventMask, &event);
  XSync(d, False);
  return true;
}

void XDisplay::setWorkArea(int x, int y, int width, int height) {
  Display* d = connection_->display;
  long values[4] = {x, y, width, height};
  XChangeProperty(d, connection_->root(), XInternAtom(d, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(values), 4);
  XSync(d, False);
}

void XDisplay::saveScreenshot(const std::string& path) {
  Display* d = connection_->display;
  int screen = DefaultScreen(d);
  int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
  XImage* image = XGetImage(d, connection_->root(), 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  auto* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = static_cast<std::uint32_t>(XGetPixel(image, x, y));
  cairo_surface_mark_dirty(surface);
  cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  XDestroyImage(image);
}

void XDisplay::stopServer() {
  windowManager_.reset();
  // The display stays ours for a restart. Servers choosing a free display pass over
  // one with a lock file: before the server ends, its lock is
  // replaced by one naming this process, and the server is killed outright so that
  // it cannot remove it on its way out.
  const std::string number = name_.substr(1);
  const std::string lock = "/tmp/.X" + number + "-lock";
  const std::string ours = lock + ".test" + std::to_string(::getpid());
  if (int fd = ::open(ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444); fd >= 0) {
    char pid[16];
    const int n = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
    const bool written = n > 0 && ::write(fd, pid, static_cast<std::size_t>(n)) == n;
    ::close(fd);
    if (written && ::rename(ours.c_str(), lock.c_str()) == 0)
      lockFile_ = lock;
    else
      ::unlink(ours.c_str());
  }
  server_->signal(SIGKILL);
  server_->stop();
  // Its socket name, held while no server runs: a client that tries it is refused.
  if (reservation_ < 0) {
    reservation_ = bindDisplayName(number);
    // Only a server of another test could hold it now: what this test sees of a
    // display gone is no longer true, and the test says why.
    if (reservation_ < 0)
      std::fprintf(stderr, "display %s: another server took its socket name as it stopped (%s)\n", name_.c_str(),
                   std::strerror(errno));
  }
}

void XDisplay::releaseReservation() {
  // The killed server's socket file goes with the lock.
  if (!lockFile_.empty()) {
    ::unlink(lockFile_.c_str());
    ::unlink(("/tmp/.X11-unix/X" + name_.substr(1)).c_str());
  }
  lockFile_.clear();
  if (reservation_ >= 0) ::close(reservation_);
  reservation_ = -1;
}

void XDisplay::restartServer() {
  windowManager_.reset();
  connection_.reset();
  server_.reset();
  releaseReservation();
  startServer(name_);
}

void XDisplay::freezeServer() { server_->signal(SIGSTOP); }

void XDisplay::thawServer() { server_->signal(SIGCONT); }

}  // namespace quillet::testing
