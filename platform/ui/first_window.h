#pragma once
// The wait for a started program's first window: a starter that shows a window of
// its own keeps it up until the program it started has one to show.
//
// A program has shown a window once the display has a viewable top-level window
// (or the client window inside a window manager's frame) that belongs to it: its
// _NET_WM_PID names the program's process or a process the program started, or,
// without that property, the connection that made the window belongs to such a
// process (the server's X-Resource extension tells). The wait has its own
// connection to the display, looks again whenever the display's windows change
// (and at least every 200 ms), and needs no message loop: it may run on any thread.

#include <chrono>
#include <string_view>

#include "platform/event.h"

namespace platform::ui {

enum class FirstWindow {
  shown,       // the program shows a window
  ended,       // the program's process ended without one
  timed_out,   // the timeout passed
  cancelled,   // `cancel` was signalled
  no_display,  // the display cannot be reached: no window can ever show there
};

// Waits for the first window of the process `pid` on the display `display_name` (a
// DISPLAY value), at most `timeout`; `cancel` (may be null) ends the wait early.
FirstWindow wait_for_first_window(int pid, std::string_view display_name, std::chrono::milliseconds timeout,
                                  Waitable* cancel);

}  // namespace platform::ui
