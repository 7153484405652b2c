#pragma once
// Another client of a test's X display, with its own connection: the host
// program's windows, other programs' windows that come over the program under
// test, and what such a client can do to the windows of others (destroy them,
// kill their connection, hold the server) or read of them (their stacking, the
// input focus). It can also divide the screen into monitors (RandR).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillet::testing {

class XClient {
 public:
  using Window = unsigned long;
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
  };

  explicit XClient(const std::string& displayName);
  ~XClient();  // its windows go with its connection
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // A plain top-level window filled with a colour (0xRRGGBB), mapped; a window
  // manager frames it unless it bypasses the window manager. Returns once it is
  // viewable.
  Window createWindow(const std::string& title, Area area, std::uint32_t colour, bool bypassWindowManager = false);
  void destroyWindow(Window window);
  // Ends the connection of the client that made the window, as xkill does.
  void killClient(Window window);

  bool exists(Window window);
  bool viewable(Window window);
  // The window's area in screen pixels.
  Area area(Window window);
  // Whether `upper` is above `lower` on the screen (their top-level windows, or the
  // window manager's frames around them, in the server's stacking order).
  bool above(Window upper, Window lower);
  // The window that has the input focus (0 for none, 1 for the pointer's root).
  Window inputFocus();
  // Where the pointer is, in screen pixels.
  struct Point {
    int x = 0, y = 0;
  };
  Point pointer();

  // Holds the server: it serves this client only until released.
  void grabServer();
  void ungrabServer();

  // Makes the screen these monitors (the first one primary).
  void setMonitors(const std::vector<Area>& monitors);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace quillet::testing
