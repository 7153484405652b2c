#pragma once
// One thread's connection to the X server, for the window layer (window*.cpp).
//
// The connection creates and places the server windows of top-level windows,
// puts their back buffers on the screen, and reads the server's events as plain
// records in the top-level's client pixels, which the window layer turns into
// messages. Frameless top-level windows (no caption, no sizing frame) bypass the
// window manager (override-redirect), so that they get exactly the place they ask
// for, full screen included; framed ones are managed and closed through
// WM_DELETE_WINDOW. Xlib's process-wide error handlers are replaced once by ones
// that return: a protocol error is noted and ignored, and a broken connection
// marks the connection lost instead of ending the process.
//
// A server that does not answer counts as none: opening gives up when the server
// does not answer a connection within kAnswerBound, and a call into Xlib that has
// not come back after that long (a round trip, or a write the server does not
// read) cuts the connection, which then is lost like a broken one.
//
// Topmost windows stay above the windows of others: when a window comes above
// them, they are raised again, unless it is a topmost one itself (a window that
// bypasses the window manager, such as a menu or a touch keyboard, or one the
// window manager keeps above). Windows of other clients are reached by their id:
// whether they exist, where they are, and raising and activating them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/x11_probe.h"
#include "platform/ui/window.h"

struct _cairo_surface;

namespace platform::ui::x11 {

using WindowId = unsigned long;

// How long the server may take to answer before it counts as gone: the bound of
// the display probe (x11_probe.h), which opening asks first.
inline constexpr std::chrono::milliseconds kAnswerBound = kDisplayAnswerBound;

struct Event {
  enum class Kind {
    motion,
    button_down,
    button_up,
    leave,
    key_down,
    key_up,
    expose,
    configure,
    close_request,
    focus_in,
    touch_begin,
    touch_update,
    touch_end,
    destroyed,  // by another client
  };
  Kind kind = Kind::motion;
  WindowId window = 0;
  int x = 0, y = 0;            // in the window's client pixels (expose: the area's corner)
  int root_x = 0, root_y = 0;  // in screen pixels
  int width = 0, height = 0;   // expose and configure
  int button = 0;              // 1 left, 2 middle, 3 right, 4/5 wheel up/down, 8/9 back/forward
  WPARAM keys = 0;             // MK_ bits
  bool alt = false;
  UINT vk = 0;
  std::uint8_t scan = 0;
  bool repeat = false;
  std::u16string text;  // what a key press typed
  DWORD time = 0;
  int touch = 0;  // touch id
};

// Replaces Xlib's process-wide error handlers (once) by the ones described above;
// every other connection of the process to a server relies on them as well, and
// sets an exit handler of its own (XSetIOErrorExitHandler) that notes the loss.
void install_error_handlers();

struct Monitor {
  RECT rect{};
  RECT work{};
  bool primary = false;
};

class Connection {
 public:
  // Null with the last error (ERROR_DEVICE_NOT_CONNECTED) when DISPLAY names no
  // server that answers within kAnswerBound.
  static std::unique_ptr<Connection> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int descriptor() const noexcept;
  bool lost() const noexcept;
  // True once the connection was cut because the server did not answer in time.
  bool stalled() const noexcept;
  // True once the server has closed the connection, also before Xlib noticed it.
  bool hung_up() noexcept;
  // Every event the server has sent; sends what was asked so far.
  void read_events(std::vector<Event>& events);

  WindowId create_window(const RECT& rect, bool framed, std::string_view title, WindowId transient_for);
  void destroy_window(WindowId window);
  // Maps the window (raised and focused with `activate`). A window not on the
  // screen yet comes up showing `first_frame` (a back buffer of its size), when
  // given, from its first moment there.
  void show(WindowId window, bool activate, _cairo_surface* first_frame = nullptr);
  void hide(WindowId window);
  void iconify(WindowId window);
  // Frame changes take effect at once (a shown window is mapped again).
  void configure(WindowId window, const RECT& rect, bool framed);
  void set_title(WindowId window, std::string_view title);
  // The window's longer text (_QUILLET_WINDOW_TEXT, UTF-8).
  void set_description(WindowId window, std::string_view text);
  // The window's icons (_NET_WM_ICON): width, height and width x height ARGB
  // pixels per picture, one after the other; an empty list removes the property.
  void set_icons(WindowId window, const std::vector<unsigned long>& icons);
  void raise(WindowId window);
  void lower(WindowId window);
  // A topmost window, and the windows it owns, are kept above the others.
  void set_topmost(WindowId window, bool topmost);
  // Raises the topmost windows again when the events read last put another window
  // above them.
  void keep_topmost();
  void focus(WindowId window);
  void set_cursor(WindowId window, int shape);
  // Copies the area (client pixels) of the back buffer to the window.
  void present(WindowId window, _cairo_surface* back_buffer, const RECT& area);
  void flush();

  std::vector<Monitor> monitors();
  bool dpi(float& dpi_x, float& dpi_y);
  bool pointer(POINT& point);
  // The server's stacking order of our windows, topmost first.
  std::vector<WindowId> stacking(const std::vector<WindowId>& ours);

  // Windows of other clients.
  bool other_exists(WindowId window);
  // Its area in screen pixels.
  bool other_rect(WindowId window, RECT& rect);
  // Maps it and raises it, as asked.
  void show_other(WindowId window, bool map, bool raise);
  // Asks the window manager to activate it (_NET_ACTIVE_WINDOW) when it offers
  // that; otherwise raises it and gives it the input focus.
  void activate_other(WindowId window);

  struct State;  // what Xlib gives and what is kept per server window

 private:
  Connection() = default;
  std::unique_ptr<State> state_;
};

}  // namespace platform::ui::x11
