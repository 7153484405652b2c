/*
 * Lays out, creates and paints a black strip of buttons that each show one white glyph. onCreate
 * must come first: createButtons needs its window and font, the erase and colour handlers its
 * brush. createButtons and onSize both take their places from ToolbarGeometry, so creation and
 * resizing agree. A glyph travels as the control's caption, which createButtons sets and
 * onDrawItem reads back.
 */
#include "pickers/ui/toolbar.h"

#include "platform/controls/controls.h"
#include "platform/unicode.h"

namespace ozn::ui {

namespace pui = platform::ui;
namespace gdi = platform::gdi;
using platform::S_OK;

namespace {

constexpr pui::COLORREF kBlack = pui::rgb(0, 0, 0);
constexpr pui::COLORREF kWhite = pui::rgb(255, 255, 255);
constexpr float kButtonDips = 48;
constexpr float kMarginDips = 20;
constexpr std::size_t kCaptionLimit = 40;

// At 144 DPI, 48 dips give 72 pixels; a fraction is cut off, not rounded.
int pixels(float dips, float dpi) { return static_cast<int>(dips * dpi / 96.0f); }

RECT at(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }

// A code point below U+10000 as UTF-8 (the glyphs of the icon font).
std::string utf8(char32_t c) { return platform::unicode::code_point_to_utf8(c); }

// The button fields in the order they are moved.
constexpr HWND Toolbar::*kButtonFields[] = {&Toolbar::backButton, &Toolbar::homeButton, &Toolbar::zoomOutButton,
                                            &Toolbar::zoomInButton, &Toolbar::closeButton};
// Runs parallel to kButtonFields: onSize pairs the two by index, so a change of order in one needs
// the same in the other.
constexpr RECT ToolbarGeometry::*kButtonPlaces[] = {&ToolbarGeometry::back, &ToolbarGeometry::home,
                                                    &ToolbarGeometry::zoomOut, &ToolbarGeometry::zoomIn,
                                                    &ToolbarGeometry::close};

}  // namespace

// At 1000 x 100 pixels and 96 DPI, y is 26 and the left edges are 20, 88, 776, 844 and 932. Zoom
// In ends at 892, which leaves two margins, 40 pixels, before Close.
ToolbarGeometry::ToolbarGeometry(int width, int height, std::pair<float, float> dpi) {
  const int bw = pixels(kButtonDips, dpi.first), bh = pixels(kButtonDips, dpi.second);
  const int m = pixels(kMarginDips, dpi.first);
  const int y = (height - bh) / 2;
  back = at(m, y, bw, bh);
  home = at(bw + 2 * m, y, bw, bh);
  zoomOut = at(width - 3 * bw - 4 * m, y, bw, bh);
  zoomIn = at(width - 2 * bw - 3 * m, y, bw, bh);
  close = at(width - bw - m, y, bw, bh);
}

HRESULT Toolbar::onCreate(Window* created) {
  window = created;
  brush = util::gdi::BasicBrush(gdi::create_solid_brush(kBlack));
  util::gdi::WindowDC dc(created ? created->handle() : nullptr);
  font = util::gdi::BasicFont(kFontPoints, kFontFace, dc.get());
  return S_OK;
}

HRESULT Toolbar::onEraseBackground(HDC dc) {
  if (window) gdi::fill_rect(dc, window->clientRect(), brush.get());
  return S_OK;
}

HandlerResult Toolbar::onCtlColor(UINT, HDC dc, HWND) { return controlColors(dc, kBlack, kWhite, brush.get()); }

HRESULT Toolbar::onDrawItem(WPARAM, DRAWITEMSTRUCT* item) {
  if (item == nullptr) return S_OK;
  gdi::set_bk_mode(item->hDC, gdi::TRANSPARENT);
  gdi::set_bk_color(item->hDC, kBlack);
  gdi::set_text_color(item->hDC, kWhite);
  // Centred alignment makes the x of text_out the glyph's middle, hence half the item's width: 24
  // for 48.
  gdi::set_text_align(item->hDC, gdi::TA_CENTER);
  const std::u16string glyph = controlText(item->hwndItem, kCaptionLimit);
  gdi::text_out(item->hDC, (item->rcItem.right - item->rcItem.left) / 2, item->rcItem.top + 4, glyph);
  return S_OK;
}

HRESULT Toolbar::onSize(int width, int height) {
  // Sizes that arrive before Close exists are passed over; createButtons reads the client area
  // itself.
  if (closeButton == nullptr) return S_OK;
  const ToolbarGeometry geometry(width, height);
  for (std::size_t i = 0; i < std::size(kButtonFields); ++i)
    placeControl(this->*kButtonFields[i], geometry.*kButtonPlaces[i]);
  return S_OK;
}

void Toolbar::createButtons(std::span<const ToolbarButton> buttons) {
  if (!window) return;
  const RECT client = window->clientRect();
  const ToolbarGeometry geometry(client.right - client.left, client.bottom - client.top);
  tooltip = createTooltip(*window);
  for (const ToolbarButton& button : buttons) {
    const std::string tip = text(button.tooltip);
    // A button that starts hidden is still made and placed, so showing it later needs no creation.
    const DWORD style =
        pui::WS_CHILD | pui::WS_TABSTOP | platform::controls::BS_OWNERDRAW | (button.visible ? pui::WS_VISIBLE : 0);
    HWND made = createControl(*window, platform::controls::WC_BUTTON, utf8(button.glyph), style, geometry.*button.place,
                              button.id, font.get());
    this->*button.field = made;
    addTool(tooltip, *window, made, tip);
  }
}

}  // namespace ozn::ui
