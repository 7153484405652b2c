#pragma once
// The GDI layer: device contexts with fonts, brushes, text and fills, drawn
// with cairo and pango.
//
// A device context draws on a backing (device_context.h): a window's client area
// (get_dc, get_window_dc, begin_paint), the screen for measuring (get_dc of no
// window), or any cairo context a backing hands out (a printer page, a recording
// surface). Coordinates are device pixels (MM_TEXT). Fonts and brushes are shared
// handles that live until delete_object; a context keeps the font and brush
// selected into it, its text and background colours, its background mode and its
// text alignment. Texts are UTF-16, as the wide functions take them. Fonts are
// looked up by face name through fontconfig, which also finds the fonts the
// process added privately (platform/fonts.h). Objects belong to the thread that
// uses them.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/device_caps.h"
#include "platform/ui/window.h"

namespace platform::gdi {

using ui::COLORREF;
using ui::HBRUSH;
using ui::HDC;
using ui::HFONT;
using ui::HWND;
using ui::LONG;
using ui::POINT;
using ui::RECT;
using ui::SIZE;
using ui::UINT;
using BYTE = std::uint8_t;

// get_device_caps indices (platform/device_caps.h) that these contexts answer.
using platform::HORZRES;
using platform::LOGPIXELSX;
using platform::LOGPIXELSY;
using platform::VERTRES;

// Background modes.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Text alignment (set_text_align).
inline constexpr UINT TA_LEFT = 0;
inline constexpr UINT TA_TOP = 0;
inline constexpr UINT TA_RIGHT = 2;
inline constexpr UINT TA_CENTER = 6;
inline constexpr UINT TA_BOTTOM = 8;
inline constexpr UINT TA_BASELINE = 24;
inline constexpr UINT GDI_ERROR = 0xFFFFFFFFu;

// draw_text formats.
inline constexpr UINT DT_TOP = 0x0000;
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_NOPREFIX = 0x0800;

// Font values.
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE CLEARTYPE_QUALITY = 5;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;

// LOGFONTW. A negative height is the character height in pixels, a positive one
// the cell height; 0 takes a default size. A weight of 0 is normal.
struct LOGFONT {
  LONG lfHeight = 0;
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = 0;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  char16_t lfFaceName[32] = {};
};

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  bool fErase = false;  // true when the background still needs erasing
  RECT rcPaint{};
};

// MulDiv: a * b / c rounded to the nearest integer; -1 when c is 0.
int mul_div(int a, int b, int c) noexcept;

// Objects. Null (with the last error) when they cannot be made.
HBRUSH create_solid_brush(COLORREF color);
HFONT create_font_indirect(const LOGFONT& font);
// DeleteObject: false for a handle that is not a live object; an object that is
// selected into a context lives until it is no longer selected.
bool delete_object(HBRUSH brush) noexcept;
bool delete_object(HFONT font) noexcept;
// GetObject of a font: its LOGFONT.
bool get_object(HFONT font, LOGFONT& logfont) noexcept;
// The number of live fonts and brushes of the process (GetGuiResources).
std::size_t gdi_object_count() noexcept;
// The solid colour of a brush, or of a system colour index + 1 standing for one.
bool brush_color(HBRUSH brush, COLORREF& color) noexcept;

// Device contexts of windows. get_dc(nullptr) is the screen's, for measuring.
HDC get_dc(HWND window);
HDC get_window_dc(HWND window);
// 1 when released, 0 for a context that is not a window's.
int release_dc(HWND window, HDC dc) noexcept;
// Takes the window's update region: the context draws inside it, and WM_ERASEBKGND
// (with the context in wParam) is sent when erasing was asked for; an answer of 0
// fills the region with the class background. end_paint puts it on the screen.
HDC begin_paint(HWND window, PAINTSTRUCT& paint);
bool end_paint(HWND window, const PAINTSTRUCT& paint) noexcept;

int get_device_caps(HDC dc, int index) noexcept;
// DPtoLP in MM_TEXT: points stay as they are.
bool dp_to_lp(HDC dc, POINT* points, int count) noexcept;

// Selection returns the previously selected object (null for a bad context).
HFONT select_object(HDC dc, HFONT font) noexcept;
HBRUSH select_object(HDC dc, HBRUSH brush) noexcept;
int set_bk_mode(HDC dc, int mode) noexcept;              // the previous mode, 0 on failure
COLORREF set_bk_color(HDC dc, COLORREF color) noexcept;  // the previous colour
COLORREF set_text_color(HDC dc, COLORREF color) noexcept;
UINT set_text_align(HDC dc, UINT align) noexcept;  // the previous alignment, GDI_ERROR on failure

// FillRect with a brush or a system colour index + 1; the rectangle excludes its
// right and bottom edges.
int fill_rect(HDC dc, const RECT& rect, HBRUSH brush) noexcept;
// One line of text at the reference point the alignment names, in the text colour;
// in OPAQUE mode on the background colour.
bool text_out(HDC dc, int x, int y, std::u16string_view text);
// Text in the rectangle: lines broken at CR LF (or LF) unless DT_SINGLELINE, and at
// words with DT_WORDBREAK; aligned as the format says and clipped to the rectangle
// unless DT_NOCLIP. With DT_CALCRECT nothing is drawn and the rectangle's right and
// bottom edges become those of the text. Returns the height of the text.
int draw_text(HDC dc, std::u16string_view text, RECT& rect, UINT format);
// The width and height of one line of text in the selected font.
bool get_text_extent_point(HDC dc, std::u16string_view text, SIZE& size);

}  // namespace platform::gdi
