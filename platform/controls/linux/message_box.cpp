// The message box: a framed window with a static text, an OK button and an icon it
// paints itself, run by a nested message loop.

#include "platform/controls/message_box.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "platform/controls/linux/control_support.h"
#include "platform/ui/icon.h"
#include "platform/unicode.h"

namespace platform::controls {
namespace {

using namespace detail;

// Shows a modal box and returns the button's id, or 0 when the box can't be shown or its loop ends
// early. The size comes from the measured text, scaled to the desktop's DPI, and the place from
// the owner and the work area. One Box on the caller's stack carries the state: the window
// procedure finds it through the window, and the button procedure through its parent. Closing the
// window, by whichever route, stores the result and destroys the window, and the caller then
// cleans up. The window must be gone before that stack frame ends, since it keeps a pointer to the
// Box.
constexpr const char* kClass = "QuilletMessageBox";
constexpr COLORREF kErrorRed = ui::rgb(232, 17, 35);

// Sizes at 96 DPI.
constexpr int kMargin = 12, kIcon = 32, kGap = 10, kButtonWidth = 88, kButtonHeight = 26, kStripPadding = 11,
              kMinimumWidth = 240, kMaximumTextWidth = 520;

struct Box {
  std::u16string text;
  bool icon = false;                   // an icon is shown: the error's, or the user's picture
  std::optional<ui::HICON__> picture;  // MB_USERICON's picture
  int result = 0;
  double scale = 1;
  // Owned by message_box_indirect, which deletes it on each path after creating it. The static
  // text paints with it, so it must outlive the window.
  HBRUSH white = nullptr;
  HWND ok = nullptr;
  // The button's own procedure, kept when ok_button_proc replaces it, which passes on what it
  // doesn't handle.
  ui::WNDPROC button_proc = nullptr;
  RECT strip{};

  // Rounds to the nearest pixel, halves upwards: at 120 DPI the scale is 1.25, so a button height
  // of 26 gives 32.5 and becomes 33.
  int px(int dips) const { return static_cast<int>(std::lround(dips * scale)); }
};

Box* box_of(HWND window) { return reinterpret_cast<Box*>(ui::get_window_long_ptr(window, ui::GWLP_USERDATA)); }

// The OK button also answers Escape, as the box's cancel.
LRESULT ok_button_proc(HWND button, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND box = ui::get_parent(button);
  Box* state = box ? box_of(box) : nullptr;
  // Without the Box the saved button procedure can't be reached, so the default one answers.
  if (state == nullptr) return ui::def_window_proc(button, message, wparam, lparam);
  if (message == ui::WM_KEYDOWN && wparam == ui::VK_ESCAPE) {
    // Posted, not sent, so the button isn't destroyed while it is still handling its own key.
    ui::post_message(box, ui::WM_CLOSE, 0, 0);
    return 0;
  }
  return ui::call_window_proc(state->button_proc, button, message, wparam, lparam);
}

// The result is stored before the window goes, because the caller reads it once the modal loop has
// ended.
void answer(HWND window, Box& box, int result) {
  box.result = result;
  ui::destroy_window(window);
}

// An icon's straight-alpha pixels over what is drawn.
void draw_picture(cairo_t* cr, const ui::HICON__& picture, int x, int y) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height);
  auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < picture.height; ++row) {
    // Rows are found by the stride, which cairo may make wider than the pixels need.
    auto* out = reinterpret_cast<std::uint32_t*>(data + row * stride);
    for (int column = 0; column < picture.width; ++column) {
      const std::uint32_t p = picture.pixels[static_cast<std::size_t>(row * picture.width + column)];
      const std::uint32_t a = p >> 24;
      // Cairo's ARGB32 wants colours already multiplied by alpha. Adding 127 rounds to the
      // nearest: a channel of 200 at alpha 128 gives 25727 / 255, which is 100.
      auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      out[column] = (a << 24) | (scale((p >> 16) & 0xFF) << 16) | (scale((p >> 8) & 0xFF) << 8) | scale(p & 0xFF);
    }
  }
  // Cairo must be told that the pixels were written directly, before it uses the surface as a
  // source.
  cairo_surface_mark_dirty(surface);
  cairo_save(cr);
  cairo_set_source_surface(cr, surface, x, y);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(surface);
}

void paint(HWND window, const Box& box) {
  ControlPaint paint(window);
  if (paint.cairo() == nullptr) return;
  cairo_t* cr = paint.cairo();
  fill(cr, paint.client(), kWindow);
  fill(cr, box.strip, kButtonFace);
  if (!box.icon) return;
  const double size = box.px(kIcon), x = box.px(kMargin), y = box.px(kMargin);
  if (box.picture) {
    draw_picture(cr, *box.picture, static_cast<int>(x), static_cast<int>(y));
    return;
  }
  cairo_save(cr);
  cairo_arc(cr, x + size / 2, y + size / 2, size / 2, 0, 2 * std::numbers::pi);
  set_source(cr, kErrorRed);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, std::max(2.0, size / 10));
  const double inset = size * 0.32;
  cairo_move_to(cr, x + inset, y + inset);
  cairo_line_to(cr, x + size - inset, y + size - inset);
  cairo_move_to(cr, x + size - inset, y + inset);
  cairo_line_to(cr, x + inset, y + size - inset);
  cairo_stroke(cr);
  cairo_restore(cr);
}

LRESULT box_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Box* box = ui::attached_object<Box>(window, message, lparam);
  if (box == nullptr) return ui::def_window_proc(window, message, wparam, lparam);
  switch (message) {
    case ui::WM_COMMAND:
      if (ui::loword(wparam) == IDOK && ui::hiword(wparam) == BN_CLICKED) answer(window, *box, IDOK);
      return 0;
    case ui::WM_CLOSE:
      answer(window, *box, IDOK);  // the only button
      return 0;
    case ui::WM_CTLCOLORSTATIC:
      gdi::set_text_color(reinterpret_cast<HDC>(wparam), kWindowText);
      return reinterpret_cast<LRESULT>(box->white);
    case ui::WM_PAINT: paint(window, *box); return 0;
    // Nothing to erase: paint fills the whole client area itself.
    case ui::WM_ERASEBKGND: return 1;
    default: return ui::def_window_proc(window, message, wparam, lparam);
  }
}

bool register_box_class() {
  // Runs once per process, so a failure is remembered too. A class that already exists counts as
  // registered.
  static const bool registered = [] {
    ui::WNDCLASS wc;
    wc.className = kClass;
    wc.lpfnWndProc = &box_proc;
    wc.hCursor = ui::load_cursor(ui::IDC_ARROW);
    return ui::register_class(wc) != 0 || last_error() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// The text's size in the default font, wrapped at `width` pixels.
ui::SIZE measure(const std::u16string& text, int width) {
  HDC dc = gdi::get_dc(nullptr);
  gdi::select_object(dc, default_font());
  RECT rect{0, 0, width, 0};
  // The wrapping and prefix flags match those the static control draws with, so both break lines
  // alike. An empty text is measured as a space, to keep the height of one line.
  gdi::draw_text(dc, text.empty() ? u" " : text, rect, gdi::DT_CALCRECT | gdi::DT_WORDBREAK | gdi::DT_NOPREFIX);
  gdi::release_dc(nullptr, dc);
  return ui::SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Where the box goes: centred on its owner when that shows, else on the work area.
RECT place(HWND owner, int width, int height) {
  // Without monitor details the work area is the box's own size, which puts the box at 0, 0.
  RECT work{0, 0, width, height};
  ui::MONITORINFO info;
  if (ui::get_monitor_info(
          ui::monitor_from_window(owner, owner ? ui::MONITOR_DEFAULTTONEAREST : ui::MONITOR_DEFAULTTOPRIMARY), info))
    work = info.rcWork;
  RECT around = work;
  if (owner && ui::is_window_visible(owner)) ui::get_window_rect(owner, around);
  int x = around.left + (around.right - around.left - width) / 2;
  int y = around.top + (around.bottom - around.top - height) / 2;
  // The inner max keeps the upper bound from falling below the lower, which std::clamp requires. A
  // box wider than the work area starts at its left edge.
  x = std::clamp<int>(x, work.left, std::max<int>(work.left, work.right - width));
  y = std::clamp<int>(y, work.top, std::max<int>(work.top, work.bottom - height));
  return RECT{x, y, x + width, y + height};
}

}  // namespace

int message_box(HWND owner, std::string_view text, std::string_view caption, UINT type) {
  MSGBOXPARAMS params;
  params.hwndOwner = owner;
  params.text = text;
  params.caption = caption;
  params.style = type;
  return message_box_indirect(params);
}

int message_box_indirect(const MSGBOXPARAMS& params) {
  const HWND owner = params.hwndOwner;
  const std::string_view text = params.text, caption = params.caption;
  const UINT type = params.style;
  if (!init_common_controls() || !register_box_class()) return 0;
  // A child can be passed as owner; its topmost parent is the one that is disabled and centred on.
  HWND top = owner;
  while (top && ui::get_parent(top)) top = ui::get_parent(top);

  Box box;
  box.text = unicode::to_utf16(text);
  box.icon = (type & MB_ICONERROR) != 0;
  float dpi_x = 96, dpi_y = 96;
  if (!ui::get_desktop_dpi(dpi_x, dpi_y)) {
    set_last_error(ERROR_DEVICE_NOT_CONNECTED);
    return 0;
  }
  box.scale = dpi_y / 96.0;
  if (type & MB_USERICON) {
    if (ui::HICON icon =
            ui::load_icon(params.hInstance, params.icon, box.px(kIcon), box.px(kIcon), ui::LR_DEFAULTCOLOR)) {
      box.picture = ui::icon_image(icon);
      ui::destroy_icon(icon);
    }
    // The picture overrides the error icon: if it can't be loaded, no icon is shown and no room is
    // kept for one.
    box.icon = box.picture.has_value();
  }

  RECT work{0, 0, 1024, 768};
  ui::MONITORINFO info;
  if (ui::get_monitor_info(ui::monitor_from_window(top, ui::MONITOR_DEFAULTTOPRIMARY), info)) work = info.rcWork;
  const int text_limit = std::min(box.px(kMaximumTextWidth), static_cast<int>((work.right - work.left) / 2));
  ui::SIZE text_size = measure(box.text, text_limit);
  const int text_left = box.px(kMargin) + (box.icon ? box.px(kIcon) + box.px(kGap) : 0);
  const int strip_height = box.px(kButtonHeight) + 2 * box.px(kStripPadding);
  // At 96 DPI, with an icon, the text starts at 12 + 32 + 10 = 54, so a text 300 wide gives 54 +
  // 300 + 24 = 378. A short text gets the minimum of 240.
  const int width = std::max(box.px(kMinimumWidth), text_left + text_size.cx + 2 * box.px(kMargin));
  const int body = std::max(box.icon ? box.px(kIcon) : 0, static_cast<int>(text_size.cy));
  // With an icon and a text 16 high at 96 DPI, the body is 32 and the strip 48, so the height is
  // 104 and the text starts at 12 + 8 = 20.
  const int height = 2 * box.px(kMargin) + body + strip_height;
  box.strip = RECT{0, height - strip_height, width, height};
  box.white = gdi::create_solid_brush(kWindow);

  RECT at = place(top, width, height);
  // Created without WS_VISIBLE, so the box appears only once its children are in place.
  HWND window = ui::create_window(0, kClass, caption, ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU, at.left, at.top,
                                  width, height, top, nullptr, &box);
  if (window == nullptr) {
    gdi::delete_object(box.white);
    return 0;
  }
  ui::set_window_description(window, text);
  const int text_top = box.px(kMargin) + (body - text_size.cy) / 2;
  ui::create_window(0, WC_STATIC, text, ui::WS_CHILD | ui::WS_VISIBLE | SS_LEFT, text_left, text_top,
                    text_size.cx + box.px(kMargin), text_size.cy, window, nullptr, nullptr, 0);
  box.ok = ui::create_window(0, WC_BUTTON, "OK", ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | BS_DEFPUSHBUTTON,
                             width - box.px(kMargin) - box.px(kButtonWidth), box.strip.top + box.px(kStripPadding),
                             box.px(kButtonWidth), box.px(kButtonHeight), window, nullptr, nullptr, IDOK);
  if (box.ok) {
    box.button_proc = reinterpret_cast<ui::WNDPROC>(
        ui::set_window_long_ptr(box.ok, ui::GWLP_WNDPROC, reinterpret_cast<ui::LONG_PTR>(&ok_button_proc)));
  }

  // The owner takes no input from the moment the box can be seen.
  const bool disabled_owner = top && ui::is_window_enabled(top);
  // Only an owner that was enabled is disabled here, so one that was already disabled stays so
  // afterwards.
  if (disabled_owner) ui::enable_window(top, false);
  ui::show_window(window, ui::SW_SHOW);
  if (!ui::is_window_visible(window)) {
    // Read before the cleanup, whose calls may change the last error.
    DWORD error = last_error();
    if (disabled_owner && ui::is_window(top)) ui::enable_window(top, true);
    ui::destroy_window(window);
    gdi::delete_object(box.white);
    set_last_error(error ? error : ERROR_DEVICE_NOT_CONNECTED);
    return 0;
  }
  if (box.ok) ui::set_focus(box.ok);
  int loop = ui::run_modal_loop(window);
  DWORD error = last_error();
  if (disabled_owner && ui::is_window(top)) ui::enable_window(top, true);
  // The owner takes the keys again, as it had them before the box.
  if (top && ui::is_window_visible(top)) ui::set_foreground_window(top);
  if (ui::is_window(window)) ui::destroy_window(window);  // WM_QUIT came first
  gdi::delete_object(box.white);
  // A negative value is the loop's failure and keeps its error. Any other value but 1 means the
  // loop ended without an answer and is reported as cancelled.
  if (loop != 1) {
    set_last_error(loop < 0 ? error : ERROR_CANCELLED);
    return 0;
  }
  return box.result;
}

}  // namespace platform::controls
