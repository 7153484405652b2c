// "STATIC": a text on the brush and in the colours its parent answers to
// WM_CTLCOLORSTATIC, wrapped at words and broken at CR LF, left-aligned (SS_LEFT) or
// centred (SS_CENTER); an owner-drawn one (SS_OWNERDRAW) leaves its painting to the
// parent (WM_DRAWITEM). It repaints when its text or font changes.

#include "platform/controls/linux/control_support.h"

namespace platform::controls::detail {
namespace {

struct Static {
  HFONT font = nullptr;
};

void paint(HWND window) {
  ControlPaint paint(window);
  if (paint.cairo() == nullptr) return;
  DWORD style = ui::get_window_style(window);
  erase_with_parent_colors(window, ui::WM_CTLCOLORSTATIC, paint);
  if ((style & SS_TYPEMASK) == SS_OWNERDRAW) {
    send_draw_item(window, ui::ODT_STATIC, (style & ui::WS_DISABLED) ? ui::ODS_DISABLED : 0, paint);
    return;
  }
  gdi::set_bk_mode(paint.dc(), gdi::TRANSPARENT);
  if (style & ui::WS_DISABLED) gdi::set_text_color(paint.dc(), kGrayText);
  RECT text = paint.client();
  UINT format =
      gdi::DT_WORDBREAK | gdi::DT_NOPREFIX | ((style & SS_TYPEMASK) == SS_CENTER ? gdi::DT_CENTER : gdi::DT_LEFT);
  gdi::draw_text(paint.dc(), window_text(window), text, format);
}

}  // namespace

LRESULT static_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Static* state = state_of<Static>(window, message);
  if (state == nullptr) return default_control_proc(window, message, wparam, lparam);
  if (handle_font_messages(state->font, window, message, wparam, lparam)) return reinterpret_cast<LRESULT>(state->font);
  switch (message) {
    case ui::WM_PAINT: paint(window); return 0;
    default: return default_control_proc(window, message, wparam, lparam);
  }
}

}  // namespace platform::controls::detail
