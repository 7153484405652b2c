// The registration of the control classes and what their procedures share.

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/controls/linux/control_support.h"
#include "platform/gdi/device_context.h"
#include "platform/ui/window_surface.h"

namespace platform::controls {
namespace detail {
namespace {

// A device context on the cairo context of a control's paint.
class PaintBacking final : public gdi::Backing {
 public:
  // The cairo context is borrowed from the paint that made it. Each DPI value is rounded to the
  // nearest whole number, so 119.6 becomes 120, and both stay at 96 when the desktop's DPI can't
  // be read.
  PaintBacking(HWND window, cairo_t* cr, const RECT& client) : window_(window), cr_(cr), client_(client) {
    float x = 96, y = 96;
    if (ui::get_desktop_dpi(x, y)) dpi_x_ = static_cast<int>(x + 0.5f), dpi_y_ = static_cast<int>(y + 0.5f);
  }
  cairo_t* context() override { return cr_; }
  int dpi_x() const override { return dpi_x_; }
  int dpi_y() const override { return dpi_y_; }
  int width() const override { return client_.right; }
  int height() const override { return client_.bottom; }
  // Ends the window drawing once: the exchange clears the context before the call is made, so a
  // second finish does nothing and context() answers null from then on.
  void finish() override {
    if (cr_) ui::end_window_drawing(window_, std::exchange(cr_, nullptr));
  }

 private:
  HWND window_;
  cairo_t* cr_;
  RECT client_;
  int dpi_x_ = 96, dpi_y_ = 96;
};

}  // namespace

LRESULT default_control_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case ui::WM_ERASEBKGND: return 1;
    case ui::WM_ENABLE: ui::invalidate_rect(window, nullptr, false); return 0;
    case ui::WM_SETTEXT: {
      // The default procedure handles the new text first, so that the repaint asked for next reads
      // it through window_text.
      LRESULT result = ui::def_window_proc(window, message, wparam, lparam);
      ui::invalidate_rect(window, nullptr, false);
      return result;
    }
    default: return ui::def_window_proc(window, message, wparam, lparam);
  }
}

// The callers return their font field whenever this answers true, so WM_GETFONT needs no work
// here. The handle is kept as given and never deleted; a null one makes ControlPaint fall back to
// default_font.
bool handle_font_messages(HFONT& font, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == ui::WM_SETFONT) {
    font = reinterpret_cast<HFONT>(wparam);
    if (lparam) ui::invalidate_rect(window, nullptr, true);
    return true;
  }
  return message == ui::WM_GETFONT;
}

HFONT default_font() {
  static std::mutex mutex;
  static std::unordered_map<int, HFONT> fonts;  // by DPI, never deleted
  float dpi_x = 96, dpi_y = 96;
  ui::get_desktop_dpi(dpi_x, dpi_y);
  // The height is negative, which in GDI means the height of the characters without the internal
  // leading. 9 points are 9 * 96 / 72 = 12 pixels at 96 DPI and 18 at 144.
  int dpi = static_cast<int>(dpi_y + 0.5f);
  std::lock_guard lock(mutex);
  // A reference into the map: the first request for a DPI inserts null and the code below fills it
  // in. If the font can't be created the slot stays null, and the next call tries again.
  HFONT& font = fonts[dpi];
  if (font == nullptr) {
    gdi::LOGFONT logfont;
    logfont.lfHeight = -gdi::mul_div(9, dpi, 72);
    logfont.lfCharSet = gdi::DEFAULT_CHARSET;
    std::u16string_view face = u"Liberation Sans";
    face.copy(logfont.lfFaceName, face.size());
    font = gdi::create_font_indirect(logfont);
  }
  return font;
}

// The update region is taken before drawing begins because the drawing is given it. When drawing
// can't begin, both cairo() and dc() stay null, so a paint function must check cairo() before it
// draws.
ControlPaint::ControlPaint(HWND window) {
  bool erase = false;
  ui::take_update_region(window, update_, erase);
  ui::get_client_rect(window, client_);
  cairo_ = ui::begin_window_drawing(window, &update_);
  if (cairo_ == nullptr) return;
  // From here the device context's backing is what ends the drawing. The font is asked for with a
  // message because the control's state, which holds it, isn't known here.
  dc_ = gdi::create_dc(std::make_unique<PaintBacking>(window, cairo_, client_));
  auto font = reinterpret_cast<HFONT>(ui::send_message(window, ui::WM_GETFONT, 0, 0));
  gdi::select_object(dc_, font ? font : default_font());
}

ControlPaint::~ControlPaint() {
  if (dc_) gdi::delete_dc(dc_);  // ends the window drawing
}

// A COLORREF has red in its low byte, then green, then blue: 0x00D77800 gives red 0, green 120 and
// blue 215, each divided by 255 for cairo.
void set_source(cairo_t* cr, COLORREF color) {
  cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
}

void fill(cairo_t* cr, const RECT& rect, COLORREF color) {
  set_source(cr, color);
  cairo_rectangle(cr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  cairo_fill(cr);
}

void frame(cairo_t* cr, const RECT& rect, COLORREF color) {
  // With a side below 2 pixels the stroked path would have no extent, so the whole rectangle is
  // filled instead.
  if (rect.right - rect.left < 2 || rect.bottom - rect.top < 2) return fill(cr, rect, color);
  set_source(cr, color);
  cairo_set_line_width(cr, 1);
  // A cairo line is centred on its path, so the path runs through pixel centres to stay sharp. For
  // a side from 0 to 10 it goes from 0.5 to 9.5, and the line covers exactly pixels 0 and 9.
  cairo_rectangle(cr, rect.left + 0.5, rect.top + 0.5, rect.right - rect.left - 1, rect.bottom - rect.top - 1);
  cairo_stroke(cr);
}

void erase_with_parent_colors(HWND window, UINT message, const ControlPaint& paint) {
  HWND parent = ui::get_parent(window);
  // The parent may also set the text colour on the device context while it handles this message;
  // that setting is kept when its brush is used.
  auto brush = reinterpret_cast<HBRUSH>(
      parent ? ui::send_message(parent, message, reinterpret_cast<WPARAM>(paint.dc()), reinterpret_cast<LPARAM>(window))
             : 0);
  COLORREF color;
  if (brush != nullptr && gdi::brush_color(brush, color)) {
    fill(paint.cairo(), paint.client(), color);
    return;
  }
  // Reached without a parent, without a brush, or when the brush yields no colour. Colours the
  // parent may have set on the device context are replaced here.
  gdi::set_text_color(paint.dc(), kWindowText);
  gdi::set_bk_color(paint.dc(), kButtonFace);
  fill(paint.cairo(), paint.client(), kButtonFace);
}

// The structure lives on the stack and the device context belongs to the current paint, so the
// parent can use both only while it handles the message.
void send_draw_item(HWND window, UINT control_type, UINT state, const ControlPaint& paint) {
  HWND parent = ui::get_parent(window);
  if (parent == nullptr) return;
  ui::DRAWITEMSTRUCT item;
  item.CtlType = control_type;
  item.CtlID = static_cast<UINT>(ui::get_dlg_ctrl_id(window));
  item.itemAction = ui::ODA_DRAWENTIRE;
  item.itemState = state;
  item.hwndItem = window;
  item.hDC = paint.dc();
  item.rcItem = paint.client();
  ui::send_message(parent, ui::WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
}

// The parent's handler runs before this returns and may destroy the control, which is why
// button_proc updates its state first and sends the click last.
void notify_command(HWND window, unsigned code) {
  HWND parent = ui::get_parent(window);
  if (parent == nullptr) return;
  auto id = static_cast<unsigned>(ui::get_dlg_ctrl_id(window));
  ui::send_message(parent, ui::WM_COMMAND, make_wparam(id, code), reinterpret_cast<LPARAM>(window));
}

std::u16string window_text(HWND window) {
  LRESULT length = ui::send_message(window, ui::WM_GETTEXTLENGTH, 0, 0);
  if (length <= 0) return {};
  // One more unit than the length, for the terminator WM_GETTEXT writes. A text of 5 units gets a
  // buffer of 6, and the resize below cuts it back to the count really copied.
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  LRESULT copied = ui::send_message(window, ui::WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(std::max<LRESULT>(0, copied)));
  return text;
}

}  // namespace detail

HRESULT set_window_theme(HWND window, const char16_t* app_name, const char16_t* id_list) {
  if (!ui::is_window(window)) return E_INVALIDARG;
  // Theming counts as off only when both names are given and both are empty; a null for either one
  // sends 1.
  const bool off = app_name != nullptr && id_list != nullptr && *app_name == 0 && *id_list == 0;
  ui::send_message(window, WM_THEMECHANGED, off ? 0 : 1, 0);
  return S_OK;
}

bool init_common_controls() {
  // The static initialiser runs once, even with several threads calling, and its result is kept:
  // later calls repeat the first answer, a failure included.
  static const bool registered = [] {
    struct Class {
      const char* name;
      ui::WNDPROC proc;
      UINT style;
    };
    const Class classes[] = {
        {WC_BUTTON, &detail::button_proc, 0},
        {WC_STATIC, &detail::static_proc, 0},
        {TOOLTIPS_CLASS, &detail::tooltip_proc, 0},
        {PROGRESS_CLASS, &detail::progress_proc, 0},
        {WC_LISTVIEW, &detail::list_view_proc, ui::CS_DBLCLKS},
    };
    bool all = true;
    // A failure doesn't stop the loop, so the remaining classes are still registered. A class that
    // already exists counts as success. The list view alone asks for CS_DBLCLKS, without which it
    // would get no WM_LBUTTONDBLCLK.
    for (const Class& c : classes) {
      ui::WNDCLASS wc;
      wc.className = c.name;
      wc.lpfnWndProc = c.proc;
      wc.style = c.style;
      wc.hCursor = ui::load_cursor(ui::IDC_ARROW);
      if (ui::register_class(wc) == 0 && last_error() != ERROR_CLASS_ALREADY_EXISTS) all = false;
    }
    return all;
  }();
  return registered;
}

}  // namespace platform::controls
