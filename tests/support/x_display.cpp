#include "tests/support/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <stdlib.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/reporting_server.h"

namespace quillet::testing {
namespace {

bool g_accessRefused = false;
int noteAccessRefused(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) g_accessRefused = true;
  return 0;
}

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

XDisplay::XDisplay(Options options) {
  std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  server_ = std::make_unique<ReportingServer>(
      std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen},
      folder_.file("xvfb.log"));
  name_ = ":" + server_->address();
  if (const char* previous = ::getenv("DISPLAY")) previousDisplay_ = previous;
  ::setenv("DISPLAY", name_.c_str(), 1);

  // A server that goes away under a test breaks its connections; Xlib must not end
  // the test process for that.
  XSetIOErrorHandler(returnFromIoError);
  connection_ = std::make_unique<Connection>();
  connection_->display = XOpenDisplay(name_.c_str());
  if (connection_->display == nullptr) throw std::runtime_error("cannot open " + name_);
  XSetIOErrorExitHandler(connection_->display, noteLost, &connection_->lost);

  if (options.windowManager) {
    windowManager_ = std::make_unique<ChildProcess>("/usr/bin/twm", ChildProcess::Options{{"-display", name_}, {}, {}, {}, {}});
    // The window manager is up once it holds the root window's redirection.
    Display* d = connection_->display;
    auto previous = XSetErrorHandler(noteAccessRefused);
    bool ready = false;
    for (int i = 0; i < 500 && !ready; ++i) {
      g_accessRefused = false;
      XSelectInput(d, connection_->root(), SubstructureRedirectMask);
      XSync(d, False);
      ready = g_accessRefused;
      if (!ready) {
        XSelectInput(d, connection_->root(), NoEventMask);
        XSync(d, False);
        std::this_thread::sleep_for(10ms);
      }
    }
    XSetErrorHandler(previous);
    if (!ready) throw std::runtime_error("twm did not start on " + name_);
  }
}

XDisplay::~XDisplay() {
  windowManager_.reset();
  connection_.reset();
  server_.reset();
  if (previousDisplay_) ::setenv("DISPLAY", previousDisplay_->c_str(), 1);
  else ::unsetenv("DISPLAY");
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

bool XDisplay::windowViewable(const std::string& title) {
  Display* d = connection_->display;
  std::vector<Window> pending{connection_->root()};
  while (!pending.empty()) {
    Window w = pending.back();
    pending.pop_back();
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name != nullptr) {
      bool same = title == name;
      XFree(name);
      XWindowAttributes attributes{};
      if (same && XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable) return true;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) pending.push_back(children[i]);
      if (children) XFree(children);
    }
  }
  return false;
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
  server_->stop();
}

}  // namespace quillet::testing
