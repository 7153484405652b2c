#pragma once
// The common controls: child windows of a few standard classes that draw
// themselves with cairo on the window system (platform/ui/window.h) and tell their
// parent what happens to them.
//
// init_common_controls registers the classes, once per process:
//   "BUTTON"             push buttons; BS_OWNERDRAW ones are painted by the parent
//                        (WM_DRAWITEM) on the brush it answers to WM_CTLCOLORBTN;
//                        a click (mouse, or Space or Enter with the focus) sends
//                        WM_COMMAND BN_CLICKED to the parent
//   "STATIC"             text on the parent's WM_CTLCOLORSTATIC brush and colours,
//                        or painted by the parent (SS_OWNERDRAW, WM_DRAWITEM)
//   "tooltips_class32"   a tip window shown near the pointer when it rests over one
//                        of its tools, windows it watches itself (TTM_ADDTOOL)
//   "msctls_progress32"  a bar with a running marquee (PBM_SETMARQUEE) in its bar and
//                        background colours
//   "SysListView32"      an icon view with single selection over an image list
//                        (platform/controls/image_list.h), telling its parent of
//                        selection changes and double clicks (WM_NOTIFY)
// Controls take the font of WM_SETFONT (the default GUI font until then), keep
// their text as windows do (WM_SETTEXT) and belong to the thread that made them.
// Message ids, styles and notification codes are this layer's own constants.

#include <cstdint>

#include "platform/error.h"
#include "platform/ui/window.h"

namespace platform::controls {

using ui::COLORREF;
using ui::HWND;
using ui::LPARAM;
using ui::LRESULT;
using ui::NMHDR;
using ui::POINT;
using ui::RECT;
using ui::UINT;
using ui::WPARAM;

// Registers the control classes (again: nothing more happens); true when they are.
bool init_common_controls();

// The class names.
inline constexpr const char* WC_BUTTON = "BUTTON";
inline constexpr const char* WC_STATIC = "STATIC";
inline constexpr const char* TOOLTIPS_CLASS = "tooltips_class32";
inline constexpr const char* PROGRESS_CLASS = "msctls_progress32";
inline constexpr const char* WC_LISTVIEW = "SysListView32";

// MAKEWPARAM: a command id and a notification code, as WM_COMMAND carries them.
constexpr WPARAM make_wparam(unsigned low, unsigned high) noexcept {
  return static_cast<WPARAM>((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}

// A colour that stands for the control's own default.
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

// --- Buttons -------------------------------------------------------------------
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_OWNERDRAW = 0xB;
inline constexpr DWORD BS_TYPEMASK = 0xF;
// WM_COMMAND notification (high word of wParam; lParam is the button).
inline constexpr unsigned BN_CLICKED = 0;

// --- Static texts ----------------------------------------------------------------
inline constexpr DWORD SS_LEFT = 0x00;
inline constexpr DWORD SS_CENTER = 0x01;
inline constexpr DWORD SS_OWNERDRAW = 0x0D;
inline constexpr DWORD SS_TYPEMASK = 0x1F;

// --- Tooltips ----------------------------------------------------------------------
inline constexpr DWORD TTS_ALWAYSTIP = 0x01;
// Tool flags: the tool is a window (uId is its handle), and the tooltip watches
// that window's mouse messages itself.
inline constexpr UINT TTF_IDISHWND = 0x0001;
inline constexpr UINT TTF_SUBCLASS = 0x0010;
// TTM_ADDTOOL (lParam: the TOOLINFO): TRUE when the tool was added. A tool needs
// TTF_IDISHWND and TTF_SUBCLASS; adding a tool again replaces its text. A tool goes
// when its window or its tooltip is destroyed.
inline constexpr UINT TTM_ADDTOOL = ui::WM_USER + 50;
struct TOOLINFO {
  UINT cbSize = sizeof(TOOLINFO);  // 72
  UINT uFlags = 0;
  HWND hwnd = nullptr;     // the window that owns the tool
  std::uintptr_t uId = 0;  // the tool's window (TTF_IDISHWND)
  RECT rect{};             // unused for window tools
  const void* hinst = nullptr;
  const char16_t* lpszText = nullptr;  // copied
  LPARAM lParam = 0;
  void* lpReserved = nullptr;
};
static_assert(sizeof(TOOLINFO) == 72);
// How long the pointer rests before a tip shows, and how long it stays.
inline constexpr UINT kTooltipInitialMs = 500;
inline constexpr UINT kTooltipAutoPopMs = 5000;

// --- Progress bars -------------------------------------------------------------------
inline constexpr DWORD PBS_SMOOTH = 0x01;   // one solid bar instead of blocks
inline constexpr DWORD PBS_MARQUEE = 0x08;  // a running marquee instead of a position
// PBM_SETMARQUEE: wParam TRUE starts the marquee (lParam: milliseconds per step,
// 0 for 30), FALSE stops it; only for PBS_MARQUEE bars. Answers TRUE.
inline constexpr UINT PBM_SETMARQUEE = ui::WM_USER + 10;
// PBM_SETBARCOLOR and CCM_SETBKCOLOR (lParam: the colour or CLR_DEFAULT): answer the
// previous colour.
inline constexpr UINT PBM_SETBARCOLOR = ui::WM_USER + 9;
inline constexpr UINT CCM_SETBKCOLOR = 0x2001;

// SetWindowTheme: empty names (not null) switch a control's visual style off, so that
// it is drawn flat, without its themed frame; null names bring the style back. The
// control learns of it through WM_THEMECHANGED (wParam TRUE: with the style).
HRESULT set_window_theme(HWND window, const char16_t* app_name, const char16_t* id_list);
inline constexpr UINT WM_THEMECHANGED = 0x031A;

// --- List views ------------------------------------------------------------------------
inline constexpr DWORD LVS_ICON = 0x0000;
inline constexpr DWORD LVS_SINGLESEL = 0x0004;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;    // the selection shows without the focus too
inline constexpr DWORD LVS_SHAREIMAGELISTS = 0x0040;  // the image list is not destroyed with the view
inline constexpr DWORD LVS_EX_FLATSB = 0x00000100;
inline constexpr DWORD LVS_EX_DOUBLEBUFFER = 0x00010000;
inline constexpr WPARAM LVSIL_NORMAL = 0;

inline constexpr UINT LVIF_TEXT = 0x0001;
inline constexpr UINT LVIF_IMAGE = 0x0002;
inline constexpr UINT LVIF_PARAM = 0x0004;
inline constexpr UINT LVIF_STATE = 0x0008;
inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;
inline constexpr UINT LVNI_ALL = 0x0000;
inline constexpr UINT LVNI_FOCUSED = 0x0001;
inline constexpr UINT LVNI_SELECTED = 0x0002;

struct LVITEM {
  UINT mask = 0;
  int iItem = 0;
  int iSubItem = 0;
  UINT state = 0;
  UINT stateMask = 0;
  char16_t* pszText = nullptr;  // LVM_INSERTITEM: copied; LVM_GETITEM: filled, cchTextMax units
  int cchTextMax = 0;
  int iImage = 0;
  LPARAM lParam = 0;
};

inline constexpr UINT LVM_FIRST = 0x1000;
// wParam LVSIL_NORMAL: answers the list view's image list (null without one).
inline constexpr UINT LVM_GETIMAGELIST = LVM_FIRST + 2;
// wParam 0, lParam the HIMAGELIST (LVSIL_NORMAL in wParam): answers the previous one.
inline constexpr UINT LVM_SETIMAGELIST = LVM_FIRST + 3;
inline constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
inline constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
// wParam the item to start after (-1: from the first), lParam LVNI_ flags: the
// index of the next item in that state, or -1.
inline constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
// wParam the item (-1: all), lParam an LVITEM with state and stateMask.
inline constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
// wParam the mask of the styles to change (0: all), lParam the styles: answers the
// previous ones.
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
// lParam an LVITEM naming iItem and what to read in mask (state: stateMask bits).
inline constexpr UINT LVM_GETITEM = LVM_FIRST + 75;
// lParam an LVITEM: answers the new item's index (iItem, clamped to the end), or -1.
inline constexpr UINT LVM_INSERTITEM = LVM_FIRST + 77;

// WM_NOTIFY codes.
inline constexpr UINT NM_DBLCLK = static_cast<UINT>(-3);
inline constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101);

// LVN_ITEMCHANGED: an item's state changed (uChanged LVIF_STATE).
struct NMLISTVIEW {
  NMHDR hdr;
  int iItem = -1;
  int iSubItem = 0;
  UINT uNewState = 0;
  UINT uOldState = 0;
  UINT uChanged = 0;
  POINT ptAction{};
  LPARAM lParam = 0;
};

// NM_DBLCLK: a double click on an item, or on no item (iItem -1); ptAction in the
// list view's client pixels.
struct NMITEMACTIVATE : NMLISTVIEW {
  UINT uKeyFlags = 0;
};

}  // namespace platform::controls
