// "BUTTON": a push button. It is pushed while the left button is held over it (it
// takes the capture and the focus), or while Space is held with the focus on it, and
// clicked when that ends over it, or by Enter; a click sends BN_CLICKED to the parent.
// An owner-drawn button leaves its painting to the parent (WM_DRAWITEM with
// ODS_SELECTED while pushed, ODS_FOCUS, ODS_DISABLED); others draw a face with a
// frame and their centred text.

#include "platform/controls/linux/control_support.h"

namespace platform::controls::detail {
namespace {

struct Button {
  HFONT font = nullptr;
  bool tracking = false;  // the left button went down on it and is held
  bool pushed = false;
  bool space = false;  // Space went down on it and is held
};

void set_pushed(HWND window, Button& button, bool pushed) {
  if (button.pushed == pushed) return;
  button.pushed = pushed;
  ui::invalidate_rect(window, nullptr, false);
}

bool over(HWND window, LPARAM lparam) {
  RECT client{};
  ui::get_client_rect(window, client);
  int x = ui::x_from_lparam(lparam), y = ui::y_from_lparam(lparam);
  return x >= 0 && y >= 0 && x < client.right && y < client.bottom;
}

void paint(HWND window, const Button& button) {
  ControlPaint paint(window);
  if (paint.cairo() == nullptr) return;
  DWORD style = ui::get_window_style(window);
  const bool focused = ui::get_focus() == window;
  const bool enabled = (style & ui::WS_DISABLED) == 0;
  erase_with_parent_colors(window, ui::WM_CTLCOLORBTN, paint);
  if ((style & BS_TYPEMASK) == BS_OWNERDRAW) {
    UINT state =
        (button.pushed ? ui::ODS_SELECTED : 0) | (focused ? ui::ODS_FOCUS : 0) | (enabled ? 0 : ui::ODS_DISABLED);
    send_draw_item(window, ui::ODT_BUTTON, state, paint);
    return;
  }
  RECT face = paint.client();
  fill(paint.cairo(), face, button.pushed ? kButtonPressed : kButtonFace);
  const bool default_button = (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  frame(paint.cairo(), face, focused || default_button ? kFocusBorder : kButtonBorder);
  if (focused) frame(paint.cairo(), RECT{face.left + 1, face.top + 1, face.right - 1, face.bottom - 1}, kFocusBorder);
  gdi::set_bk_mode(paint.dc(), gdi::TRANSPARENT);
  gdi::set_text_color(paint.dc(), enabled ? kWindowText : kGrayText);
  RECT text = face;
  gdi::draw_text(paint.dc(), window_text(window), text, gdi::DT_CENTER | gdi::DT_VCENTER | gdi::DT_SINGLELINE);
}

void click(HWND window) { notify_command(window, BN_CLICKED); }

}  // namespace

LRESULT button_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Button* button = state_of<Button>(window, message);
  if (button == nullptr) return default_control_proc(window, message, wparam, lparam);
  if (handle_font_messages(button->font, window, message, wparam, lparam))
    return reinterpret_cast<LRESULT>(button->font);
  switch (message) {
    case ui::WM_PAINT: paint(window, *button); return 0;
    case ui::WM_LBUTTONDOWN:
      ui::set_focus(window);
      ui::set_capture(window);
      button->tracking = true;
      set_pushed(window, *button, true);
      return 0;
    case ui::WM_MOUSEMOVE:
      if (button->tracking) set_pushed(window, *button, over(window, lparam));
      return 0;
    case ui::WM_LBUTTONUP:
      if (!button->tracking) return 0;
      button->tracking = false;
      set_pushed(window, *button, false);
      ui::release_capture();
      if (over(window, lparam)) click(window);
      return 0;
    case ui::WM_CAPTURECHANGED:
      if (button->tracking) {
        button->tracking = false;
        set_pushed(window, *button, false);
      }
      return 0;
    case ui::WM_KEYDOWN:
      if (wparam == ui::VK_SPACE) {
        button->space = true;
        set_pushed(window, *button, true);
        return 0;
      }
      if (wparam == ui::VK_RETURN) {
        click(window);
        return 0;
      }
      return ui::def_window_proc(window, message, wparam, lparam);
    case ui::WM_KEYUP:
      if (wparam == ui::VK_SPACE && button->space) {
        button->space = false;
        set_pushed(window, *button, false);
        click(window);
      }
      return 0;
    case ui::WM_SETFOCUS: ui::invalidate_rect(window, nullptr, false); return 0;
    case ui::WM_KILLFOCUS:
      button->space = false;
      if (!button->tracking) set_pushed(window, *button, false);
      ui::invalidate_rect(window, nullptr, false);
      return 0;
    default: return default_control_proc(window, message, wparam, lparam);
  }
}

}  // namespace platform::controls::detail
