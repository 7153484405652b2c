// A windowed program started by the starter tests: connects to its display, writes
// "<pid> <start>" to the file `record`, waits `delay` milliseconds, maps a window and
// writes "<time>" to `record`.mapped, then runs until it is ended (or its display
// goes). Times are monotonic nanoseconds. The third argument says how the window can
// be told to be its own: "pid" sets _NET_WM_PID on it, "connection" leaves only its
// connection to tell; "never" maps no window at all. Files are written beside their
// name and renamed, so a reader sees all or nothing.
//
// Usage: show_window_later <delay ms> <record> <pid|connection|never>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool write_atomically(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << text;
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(part, path, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const long long started = now_ns();
  const std::string record = argv[2], how = argv[3];
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 3;
  if (!write_atomically(record, std::to_string(::getpid()) + " " + std::to_string(started))) return 4;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(argv[1])));
  if (how != "never") {
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0xFFFFFF);
    XStoreName(display, window, "show_window_later");
    if (how == "pid") {
      long pid = ::getpid();
      XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
    }
    // The time written is taken before the map is sent: the server may show the
    // window (and a starter see it) before this program is back from the round trip.
    const long long mapped = now_ns();
    XMapWindow(display, window);
    XSync(display, False);
    if (!write_atomically(record + ".mapped", std::to_string(mapped))) return 5;
  }
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);  // ends the program when the display goes
  }
}
