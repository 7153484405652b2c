/*
 * Acts on an X display over a connection of its own, so that a test can play a second program
 * beside the one under test. The constructor opens the display and the other methods then use that
 * one Connection. Xlib's error handler belongs to the whole process, so calls on windows that may
 * vanish run inside a Quiet scope, which swaps the handler and puts it back. A broken connection
 * sets a flag instead of ending the process, and createWindow reads that flag while it waits.
 */
#include "tests/support/x_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace quillet::testing {
namespace {

int ignoreError(Display*, XErrorEvent*) { return 0; }
int returnFromIoError(Display*) { return 0; }
void noteLost(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

// Errors about windows that went away meanwhile are no failure of a query.
class Quiet {
 public:
  explicit Quiet(Display* display) : display_(display), previous_(XSetErrorHandler(ignoreError)) {}
  ~Quiet() {
    // Errors arrive later than the requests that caused them. The round trip brings them in while
    // ignoreError is still installed; without it they would reach the previous handler. False
    // keeps queued events.
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }

 private:
  Display* display_;
  XErrorHandler previous_;
};

}  // namespace

struct XClient::Connection {
  Display* display = nullptr;
  bool lost = false;
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
  ::Window root() const { return DefaultRootWindow(display); }

  // The child of the root that holds the window (itself, or a frame around it).
  ::Window topLevel(::Window window) {
    Quiet quiet(display);
    // Climbs parent by parent until the parent is the root. For a client in a frame, the first
    // pass moves to the frame and the second returns it. The root itself, a vanished window or one
    // nested deeper than eight levels gives 0.
    for (int depth = 0; depth < 8 && window != 0; ++depth) {
      ::Window r = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(display, window, &r, &parent, &children, &n)) return 0;
      if (children) XFree(children);
      if (parent == r) return window;
      window = parent;
    }
    return 0;
  }
};

XClient::XClient(const std::string& displayName) : connection_(std::make_unique<Connection>()) {
  XSetIOErrorHandler(returnFromIoError);
  connection_->display = XOpenDisplay(displayName.c_str());
  if (connection_->display == nullptr) throw std::runtime_error("cannot open " + displayName);
  // After the I/O error handler returns, Xlib calls this exit handler, whose default ends the
  // process. The flag's address must stay valid as long as the display, so both live in
  // Connection.
  XSetIOErrorExitHandler(connection_->display, noteLost, &connection_->lost);
}

XClient::~XClient() = default;

XClient::Window XClient::createWindow(const std::string& title, Area area, std::uint32_t colour,
                                      bool bypassWindowManager) {
  Display* d = connection_->display;
  XSetWindowAttributes attributes{};
  attributes.background_pixel = colour;
  attributes.override_redirect = bypassWindowManager ? True : False;
  // Selected at creation, before the window is mapped, so that the MapNotify awaited below cannot
  // be missed.
  attributes.event_mask = StructureNotifyMask;
  ::Window window = XCreateWindow(d, connection_->root(), area.x, area.y, static_cast<unsigned>(area.width),
                                  static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
  // The plain name serves readers of WM_NAME; the property after it carries the same bytes marked
  // as UTF-8.
  XStoreName(d, window, title.c_str());
  XChangeProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  // Where it asks to be, also under a window manager.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = area.x;
  hints.y = area.y;
  hints.width = area.width;
  hints.height = area.height;
  XSetWMNormalHints(d, window, &hints);
  XMapRaised(d, window);
  XFlush(d);
  // Up to 20 s for the window manager on a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (bool mapped = false; !mapped;) {
    // Events may already sit in Xlib's queue, where poll would not see them, so the queue is
    // emptied before each wait. Events other than this window's MapNotify are dropped.
    while (!mapped && XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      mapped = event.type == MapNotify && event.xmap.window == window;
    }
    if (mapped) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || connection_->lost) throw std::runtime_error("the window " + title + " was not mapped");
    // The result of the wait needs no check: after a timeout or an interruption the loop looks at
    // the queue and the deadline again.
    pollfd watched{ConnectionNumber(d), POLLIN, 0};
    ::poll(&watched, 1, static_cast<int>(left.count()));
  }
  return window;
}

void XClient::destroyWindow(Window window) {
  // The sync at the end of this scope also means the server has handled the request when the
  // method returns.
  Quiet quiet(connection_->display);
  XDestroyWindow(connection_->display, window);
}

void XClient::killClient(Window window) {
  Quiet quiet(connection_->display);
  XKillClient(connection_->display, window);
}

bool XClient::exists(Window window) {
  Quiet quiet(connection_->display);
  XWindowAttributes attributes{};
  return XGetWindowAttributes(connection_->display, window, &attributes) != 0;
}

bool XClient::viewable(Window window) {
  Quiet quiet(connection_->display);
  XWindowAttributes attributes{};
  // IsViewable needs the ancestors mapped too, so a mapped window in an unmapped frame gives
  // false.
  return XGetWindowAttributes(connection_->display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

XClient::Area XClient::area(Window window) {
  Quiet quiet(connection_->display);
  XWindowAttributes attributes{};
  Area area;
  // A window that is gone gives an area of zeros.
  if (!XGetWindowAttributes(connection_->display, window, &attributes)) return area;
  ::Window child = 0;
  // The attributes' own x and y are relative to the parent, perhaps a frame, so the window's
  // origin is translated to the root instead.
  XTranslateCoordinates(connection_->display, window, connection_->root(), 0, 0, &area.x, &area.y, &child);
  area.width = attributes.width;
  area.height = attributes.height;
  return area;
}

bool XClient::above(Window upper, Window lower) {
  ::Window up = connection_->topLevel(upper), down = connection_->topLevel(lower);
  if (up == 0 || down == 0 || up == down) return false;
  Quiet quiet(connection_->display);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(connection_->display, connection_->root(), &root, &parent, &children, &count)) return false;
  std::vector<::Window> order(children, children + count);  // bottom first
  if (children) XFree(children);
  auto at = [&](::Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
  // A window missing from the list gets the index order.size(), which would pass for topmost; the
  // second test rules that out for the upper one. With two entries, indices 1 and 0 give true, 2
  // and 0 false.
  return at(up) > at(down) && at(up) < static_cast<long>(order.size());
}

XClient::Window XClient::inputFocus() {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(connection_->display, &focus, &revert);
  return focus;
}

XClient::Point XClient::pointer() {
  ::Window root = 0, child = 0;
  int windowX = 0, windowY = 0;
  unsigned int buttons = 0;
  Point point;
  XQueryPointer(connection_->display, connection_->root(), &root, &child, &point.x, &point.y, &windowX, &windowY,
                &buttons);
  return point;
}

void XClient::grabServer() {
  XGrabServer(connection_->display);
  // The round trip ensures the grab is in force on return, not waiting in the output buffer.
  XSync(connection_->display, False);
}

void XClient::ungrabServer() {
  XUngrabServer(connection_->display);
  // Sends the release at once; left in the buffer, it would keep other clients blocked.
  XSync(connection_->display, False);
}

void XClient::setMonitors(const std::vector<Area>& monitors) {
  Display* d = connection_->display;
  // The screen's output goes to the first monitor, so that it names no monitor of
  // its own besides.
  RROutput output = None;
  if (XRRScreenResources* resources = XRRGetScreenResources(d, connection_->root())) {
    if (resources->noutput > 0) output = resources->outputs[0];
    XRRFreeScreenResources(resources);
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Area& m = monitors[i];
    std::string name = "QUILLET-" + std::to_string(i + 1);
    XRRMonitorInfo info{};
    info.name = XInternAtom(d, name.c_str(), False);
    info.primary = i == 0;
    info.automatic = False;
    info.x = m.x;
    info.y = m.y;
    info.width = m.width;
    info.height = m.height;
    // Millimetres from pixels, 25.4 / 96 in whole numbers: 1920 gives 508, and 1280 gives 338,
    // rounded down.
    info.mwidth = m.width * 254 / 960;  // at 96 dpi
    info.mheight = m.height * 254 / 960;
    RROutput outputs[1] = {output};
    info.noutput = i == 0 && output != None ? 1 : 0;
    info.outputs = outputs;
    XRRSetMonitor(d, connection_->root(), &info);
  }
  XSync(d, False);
  int count = 0;
  // Reads the active monitors back, since a refused request would not show in XRRSetMonitor
  // itself. Monitors left from an earlier, longer list count too and make the comparison below
  // throw.
  XRRMonitorInfo* set = XRRGetMonitors(d, connection_->root(), True, &count);
  if (set) XRRFreeMonitors(set);
  if (count != static_cast<int>(monitors.size()))
    throw std::runtime_error("the server shows " + std::to_string(count) + " monitors, not " +
                             std::to_string(monitors.size()));
}

}  // namespace quillet::testing
