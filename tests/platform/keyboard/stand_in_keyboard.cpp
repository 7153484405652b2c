// A stand-in for the station's keyboard programs, run by the keyboard tests.
//
// Called "onboard" (by its file name), it plays the touch keyboard: an X window with
// onboard's WM_CLASS and the keyboard's name on the session bus, answering
// ToggleVisible by mapping or unmapping the window. Called anything else, it plays
// the fallback keyboard: a mapped window of its own class and nothing more.
//
// Its mode is the first argument, else STAND_IN_START: "visible" or "hidden" (how
// the window starts), or "exit" (log the start, then end at once). Each event is one
// line appended to the file named by STAND_IN_LOG:
//   start role=onboard mode=hidden from=env pid=P sid=S stdin=T stdout=T stderr=T fds=0,1,2
//   toggle pid=P mapped=1
// The descriptors are listed before the program opens any of its own. Once the
// window (and the bus name) are in place it prints "ready" to standard output. It
// ends when the display or the bus goes away.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dbus/dbus.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string g_log;

void log(const std::string& line) {
  int fd = ::open(g_log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

std::string target(int fd) {
  char buffer[4096];
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer - 1);
  return n < 0 ? "closed" : std::string(buffer, static_cast<std::size_t>(n));
}

std::string openDescriptors() {
  std::vector<int> fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    for (dirent* entry; (entry = ::readdir(dir)) != nullptr;)
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(dir)) fds.push_back(std::atoi(entry->d_name));
    ::closedir(dir);
  }
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (int fd : fds) text += (text.empty() ? "" : ",") + std::to_string(fd);
  return text;
}

struct Keyboard {
  Display* display = nullptr;
  Window window = 0;
  bool mapped = false;
};

DBusHandlerResult onMessage(DBusConnection* connection, DBusMessage* message, void* data) {
  auto& keyboard = *static_cast<Keyboard*>(data);
  if (!dbus_message_is_method_call(message, "org.onboard.Onboard.Keyboard", "ToggleVisible") ||
      !dbus_message_has_path(message, "/org/onboard/Onboard/Keyboard"))
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  keyboard.mapped = !keyboard.mapped;
  if (keyboard.mapped)
    XMapWindow(keyboard.display, keyboard.window);
  else
    XUnmapWindow(keyboard.display, keyboard.window);
  XSync(keyboard.display, False);  // the server has done it before the caller hears back
  log("toggle pid=" + std::to_string(::getpid()) + " mapped=" + (keyboard.mapped ? "1" : "0"));
  DBusMessage* reply = dbus_message_new_method_return(message);
  dbus_connection_send(connection, reply, nullptr);
  dbus_connection_flush(connection);
  dbus_message_unref(reply);
  return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace

int main(int argc, char** argv) {
  std::string fds = openDescriptors();
  const char* logFile = std::getenv("STAND_IN_LOG");
  if (logFile == nullptr) return 2;
  g_log = logFile;
  std::string name = argv[0];
  std::string role = name.substr(name.rfind('/') + 1);
  const char* fromEnv = std::getenv("STAND_IN_START");
  std::string mode = argc > 1 ? argv[1] : fromEnv != nullptr ? fromEnv : "hidden";
  log("start role=" + role + " mode=" + mode + " from=" + (argc > 1 ? "argument" : "env") +
      " pid=" + std::to_string(::getpid()) + " sid=" + std::to_string(::getsid(0)) + " stdin=" + target(0) +
      " stdout=" + target(1) + " stderr=" + target(2) + " fds=" + fds);
  if (mode == "exit") return 0;

  bool touchKeyboard = role == "onboard";
  Keyboard keyboard;
  keyboard.display = XOpenDisplay(nullptr);
  if (keyboard.display == nullptr) return 3;
  keyboard.window = XCreateSimpleWindow(keyboard.display, DefaultRootWindow(keyboard.display), 0, 0, 200, 80, 0, 0, 0);
  std::string instance = touchKeyboard ? "onboard" : role;
  std::string className = touchKeyboard ? "Onboard" : "StandInKeyboard";
  XClassHint hint{instance.data(), className.data()};
  XSetClassHint(keyboard.display, keyboard.window, &hint);
  keyboard.mapped = mode == "visible" || !touchKeyboard;
  if (keyboard.mapped) XMapWindow(keyboard.display, keyboard.window);
  XSync(keyboard.display, False);

  DBusConnection* bus = nullptr;
  if (touchKeyboard) {
    DBusError error;
    dbus_error_init(&error);
    bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (bus == nullptr) return 4;
    if (dbus_bus_request_name(bus, "org.onboard.Onboard", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
      return 5;
    dbus_connection_add_filter(bus, onMessage, &keyboard, nullptr);
  }
  std::printf("ready\n");
  std::fflush(stdout);

  int busFd = -1;
  if (bus != nullptr) dbus_connection_get_unix_fd(bus, &busFd);
  for (;;) {
    while (XPending(keyboard.display) > 0) {  // a lost display ends the program here
      XEvent event;
      XNextEvent(keyboard.display, &event);
    }
    if (bus != nullptr)
      while (dbus_connection_dispatch(bus) == DBUS_DISPATCH_DATA_REMAINS) {
      }
    pollfd watched[2] = {{ConnectionNumber(keyboard.display), POLLIN, 0}, {busFd, POLLIN, 0}};
    if (::poll(watched, bus != nullptr ? 2 : 1, -1) < 0) continue;
    if (bus != nullptr && watched[1].revents != 0 && !dbus_connection_read_write(bus, 0)) return 0;
  }
}
