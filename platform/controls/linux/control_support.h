#pragma once
// What the control classes share: their state object in the window's user data,
// painting through one cairo context and a device context over it, the default
// font, the parent's colours, and notifications to the parent.

#include <cairo.h>

#include <memory>
#include <string>

#include "platform/controls/controls.h"
#include "platform/controls/image_list.h"
#include "platform/gdi/gdi.h"

namespace platform::controls::detail {

using gdi::HBRUSH;
using gdi::HDC;
using gdi::HFONT;

// The window procedures of the classes (one file each).
LRESULT button_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT static_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT tooltip_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT progress_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT list_view_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// A control's state of type T lives in its user data from WM_NCCREATE to
// WM_NCDESTROY: state_of makes it on the first and frees it on the second (after
// which it answers null).
template <class T>
T* state_of(HWND window, UINT message) {
  if (message == ui::WM_NCCREATE)
    ui::set_window_long_ptr(window, ui::GWLP_USERDATA, reinterpret_cast<ui::LONG_PTR>(new T));
  auto* state = reinterpret_cast<T*>(ui::get_window_long_ptr(window, ui::GWLP_USERDATA));
  if (message == ui::WM_NCDESTROY && state) {
    ui::set_window_long_ptr(window, ui::GWLP_USERDATA, 0);
    delete state;
    return nullptr;
  }
  return state;
}

// What every control does with the messages it leaves: it paints its background itself
// (WM_ERASEBKGND answers TRUE), repaints when it is enabled or disabled or its text
// changes, and hands everything else to def_window_proc.
LRESULT default_control_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The font of WM_SETFONT, kept for WM_GETFONT; answers true for those two messages.
bool handle_font_messages(HFONT& font, HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The font controls draw in until they are given one: the user interface's sans serif
// face at 9 points for the desktop's DPI. It lives as long as the process.
HFONT default_font();

// One paint of a control: takes its update region and draws into it through a cairo
// context and a device context on the same drawing; what was drawn shows when the
// paint ends.
class ControlPaint {
 public:
  explicit ControlPaint(HWND window);
  ~ControlPaint();
  ControlPaint(const ControlPaint&) = delete;
  ControlPaint& operator=(const ControlPaint&) = delete;

  cairo_t* cairo() const { return cairo_; }
  HDC dc() const { return dc_; }
  const RECT& client() const { return client_; }
  const RECT& update() const { return update_; }

 private:
  cairo_t* cairo_ = nullptr;
  HDC dc_ = nullptr;
  RECT client_{}, update_{};
};

void set_source(cairo_t* cr, COLORREF color);
void fill(cairo_t* cr, const RECT& rect, COLORREF color);
// Draws the image list's image at (x, y); nothing for a missing list or index.
void draw_image(cairo_t* cr, HIMAGELIST list, int index, int x, int y);
// A frame of one pixel inside the rectangle.
void frame(cairo_t* cr, const RECT& rect, COLORREF color);

// Asks the parent for the control's brush and colours (WM_CTLCOLORBTN or
// WM_CTLCOLORSTATIC, with the paint's device context), and fills the client area with
// it; without an answer the device context gets the system's colours and the client
// area the button face.
void erase_with_parent_colors(HWND window, UINT message, const ControlPaint& paint);

// Sends WM_DRAWITEM to the parent: the control paints nothing itself.
void send_draw_item(HWND window, UINT control_type, UINT state, const ControlPaint& paint);

// Sends WM_COMMAND with the control's id and the code to the parent.
void notify_command(HWND window, unsigned code);

// The window's text as UTF-16 (what WM_GETTEXT gives).
std::u16string window_text(HWND window);

// System colours that the controls draw with.
inline constexpr COLORREF kButtonFace = ui::rgb(240, 240, 240);
inline constexpr COLORREF kButtonBorder = ui::rgb(173, 173, 173);
inline constexpr COLORREF kButtonPressed = ui::rgb(204, 228, 247);
inline constexpr COLORREF kFocusBorder = ui::rgb(0, 120, 215);
inline constexpr COLORREF kGrayText = ui::rgb(109, 109, 109);
inline constexpr COLORREF kWindowText = ui::rgb(0, 0, 0);
inline constexpr COLORREF kWindow = ui::rgb(255, 255, 255);
inline constexpr COLORREF kHighlight = ui::rgb(0, 120, 215);

}  // namespace platform::controls::detail
