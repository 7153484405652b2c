#pragma once
// Drawing on a window: a cairo context over the window's client area, in device
// pixels with the client area's top left corner as the origin.
//
// Every visible window draws into the back buffer of its top-level window,
// clipped to what of it is not covered by its siblings above it and its own
// children (and, when given, to a rectangle of its client area). What was drawn
// reaches the screen when the drawing ends. A window that is hidden, or whose
// top-level has no window on the server yet, has nothing to draw on: a context
// over a small scratch surface stands in, so that measuring still works, and
// ending it shows nothing.
//
// The drawing layers (platform/gdi, and render targets over a window) draw
// through these calls on the window's own thread.

#include "platform/ui/window.h"

struct _cairo;

namespace platform::ui {

// Null only for a window that is gone. The context belongs to the caller until
// end_window_drawing.
_cairo* begin_window_drawing(HWND window, const RECT* clip = nullptr);
// Destroys the context and puts what was drawn on the screen.
void end_window_drawing(HWND window, _cairo* context);
// True when drawing on the window would show: it is visible, its top-level is on
// the server and not minimized.
bool window_drawing_shows(HWND window) noexcept;

// BeginPaint's part: takes the window's update rectangle (client pixels; empty
// when nothing was invalid) and whether erasing was asked for, and validates it.
bool take_update_region(HWND window, RECT& update, bool& erase);
// The class's background: a brush, a system colour index + 1, or null.
HBRUSH class_background(HWND window) noexcept;

}  // namespace platform::ui
