#pragma once
// The toolbar of both pickers: the black strip at the top of the picker window
// with owner-drawn buttons that show one glyph each of the "Material Icons" font
// (which the service adds to the process at start-up) in white, each with its
// tooltip. Back and Home sit at the left, one margin apart; Zoom Out and Zoom In
// at the right, one margin apart, and Close at the right edge, two margins after
// Zoom In. The file picker has all five buttons, the printer picker Back, Home and
// Close; the button fields a picker does not use stay null and are left alone.
//
// Toolbar holds what the two pickers' toolbars share: their fields, their creation,
// drawing, colours and placing. A picker's toolbar pane adds its layout and its
// commands.

#include <span>

#include "pickers/ui/pane.h"
#include "service/gdi.h"

namespace ozn::ui {

// Where the buttons go in a toolbar of width x height pixels at a DPI: 48 x 48
// dips each, a margin of 20 dips, vertically centred.
struct ToolbarGeometry {
  ToolbarGeometry(int width, int height, std::pair<float, float> dpi = desktopDpi());
  RECT back, home, zoomOut, zoomIn, close;
};

class Toolbar;

// One button: where its handle is kept and where it is placed, its command id
// (also its control id), its glyph and its tooltip's msgid, and whether it shows
// from the start.
struct ToolbarButton {
  HWND Toolbar::*field;
  RECT ToolbarGeometry::*place;
  int id;
  char32_t glyph;
  const char* tooltip;
  bool visible;
};

class Toolbar : public GdiPane {
 public:
  static constexpr int kFontPoints = 32;
  static constexpr char16_t kFontFace[] = u"Material Icons";

  using GdiPane::GdiPane;

  // Keeps the window; makes the black brush and the icon font for the window's DC.
  HRESULT onCreate(Window* created) override;
  // The black background: answers TRUE.
  HRESULT onEraseBackground(HDC dc) override;
  // White text on black for the buttons, the black brush behind them.
  HandlerResult onCtlColor(UINT message, HDC dc, HWND control) override;
  // The button's glyph, white, centred, 4 pixels below its top; nothing else.
  HRESULT onDrawItem(WPARAM controlId, DRAWITEMSTRUCT* drawItem) override;
  // Once Close exists, every button there is goes to its place for the new size.
  HRESULT onSize(int width, int height) override;

  HWND tooltip = nullptr;
  HWND backButton = nullptr, homeButton = nullptr, zoomOutButton = nullptr, zoomInButton = nullptr,
       closeButton = nullptr;
  util::gdi::BasicBrush brush;
  util::gdi::BasicFont font;

 protected:
  // The tooltip and the buttons, in order, at their places for the client area,
  // each with the icon font and a tool whose tip is its translated tooltip text.
  // The results of the window calls are not looked at: a button that could not be
  // made is simply not there.
  void createButtons(std::span<const ToolbarButton> buttons);
};

}  // namespace ozn::ui
