#pragma once
// A private X display for the window tests: an Xvfb server on a free display
// number of 200 to 999 (it reports the number it took through -displayfd; servers
// that take the first free number stay below that range), optionally with a
// stacking window manager (twm) on it, and DISPLAY pointing at it for the life of
// the object. The test drives it with XTest (pointer, buttons, wheel, keys),
// reads pixels of the screen back, sets the desktop's DPI (the Xft.dpi resource)
// and can end the server under a running test.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace quillet::testing {

class ReportingServer;

class XDisplay {
 public:
  struct Options {
    int width = 1280;
    int height = 800;
    bool windowManager = false;
  };

  explicit XDisplay(Options options);
  XDisplay() : XDisplay(Options{}) {}
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  const std::string& name() const { return name_; }
  bool hasWindowManager() const { return windowManager_ != nullptr; }

  // The Xft.dpi resource of the screen.
  void setDpi(float dpi);

  void movePointer(int x, int y);
  void press(int button);
  void release(int button);
  void click(int x, int y, int button = 1);
  // A key by its key symbol name ("Left", "a", "F4"), with modifiers held
  // ("Alt_L", "Shift_L", "Control_L").
  void key(const std::string& keysym, const std::vector<std::string>& modifiers = {});

  // The colour of a screen pixel as 0xRRGGBB.
  std::uint32_t pixel(int x, int y);
  // The colours of a screen rectangle as 0xRRGGBB, row by row (read at once).
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int screenX, int screenY) const { return pixels[(screenY - y) * width + (screenX - x)]; }
  };
  Area area(int x, int y, int width, int height);
  // Whether a viewable window with this title is on the screen (in a frame or not).
  bool windowViewable(const std::string& title);

  // A viewable window with a title, as the screen shows it.
  struct ShownWindow {
    std::string title;
    std::string text;                         // what it publishes beside its title (_QUILLET_WINDOW_TEXT)
    int x = 0, y = 0, width = 0, height = 0;  // its client area in screen pixels
    bool framed = false;                      // inside a window manager's frame
    unsigned long id = 0;                     // the X window
  };
  // The viewable windows with a title, topmost first.
  std::vector<ShownWindow> shownWindows();
  std::optional<ShownWindow> shownWindow(const std::string& title);
  // Clicks a point of a shown window and waits until the window has taken the click:
  // it looks different or is gone. False when neither happens in time.
  bool clickAndWaitForChange(const ShownWindow& window, int x, int y);
  // The pictures a window publishes as its icons (_NET_WM_ICON), in their order:
  // pixels row by row as 0xAARRGGBB. Empty when it has none.
  struct Icon {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
  };
  std::vector<Icon> windowIcons(unsigned long window);
  // The instance and class names of a window's WM_CLASS; empty when it has none.
  std::pair<std::string, std::string> windowClass(unsigned long window);
  // The window that has the keyboard focus (0 for none, 1 for the pointer's root):
  // keys pressed before a new window has it go elsewhere.
  unsigned long focusedWindow();
  // Whether the keyboard focus is on this window or inside it (or follows the
  // pointer, which is over it).
  bool hasFocus(unsigned long window);
  // Asks the window with this title to close, as a window manager's close button does
  // (WM_DELETE_WINDOW); false when there is none.
  bool requestClose(const std::string& title);
  // Publishes a work area on the root window (_NET_WORKAREA), as a desktop's panels do.
  void setWorkArea(int x, int y, int width, int height);
  // Saves the screen as a PNG (for looking at a failure).
  void saveScreenshot(const std::string& path);

  // Ends the server: every connection to it breaks.
  void stopServer();
  // Starts a new server on the same display (with a window manager when there was
  // one), once the old one was stopped.
  void restartServer();
  // Stops the server's process, so that it answers nobody, and lets it go on.
  void freezeServer();
  void thawServer();

 private:
  struct Connection;
  void startWindowManager();
  void stop();
  void restoreDisplay();

  TempFolder folder_;
  void startServer(const std::string& display);
  void releaseReservation();

  Options options_;
  std::unique_ptr<ReportingServer> server_;
  std::unique_ptr<ChildProcess> windowManager_;
  std::unique_ptr<Connection> connection_;
  std::string name_;
  std::optional<std::string> previousDisplay_;
  int reservation_ = -1;  // a socket that keeps a stopped server's display for its restart
  std::string lockFile_;  // the display's lock file, naming this process, for the same
};

}  // namespace quillet::testing
