#pragma once
// Menus and accelerator tables.
//
// A menu is a list of items: commands (an id and a text), separators and drop-down
// menus (popups), which hold commands and separators. A text marks its mnemonic with '&'
// ("&File": the F; "&&" is a plain '&'), and a tab parts it from the shortcut shown
// at the item's right ("&Copy\tCtrl+C"). A grayed item shows in grey and cannot be
// chosen. A menu owns its popups: destroy_menu frees them with it.
//
// The menu bar (create_menu_bar) is a child strip across the top of a window that
// shows the titles of a menu's popups, drawn in the controls' look; a popup drops
// down from its title as a top-level window of its own, which takes neither the
// activation nor the focus. While a menu works (menu mode) the bar holds the
// keyboard focus and the mouse capture, and its window keeps its activation:
//   - Alt pressed and released alone, or F10, enters menu mode with the first title
//     marked; Alt again, or Escape, leaves it (Escape first closes an open popup);
//   - Alt with a title's mnemonic drops that popup; in menu mode the mnemonic alone
//     does, and in an open popup an item's mnemonic chooses it;
//   - Left and Right move between the titles (carrying an open popup along), Down or
//     Enter drops the marked one, Up and Down move through an open popup's items,
//     Enter chooses the marked item;
//   - a click on a title drops its popup (again: closes it), the pointer over the
//     items marks them, releasing the button on an item chooses it, and a click
//     anywhere else leaves menu mode;
//   - losing the focus leaves menu mode.
// Before a popup drops, the bar's window receives WM_INITMENUPOPUP (wParam: the
// popup, low word of lParam: its position) and may enable or gray its items. A chosen
// item leaves menu mode, gives the focus back to where it was, and posts WM_COMMAND to
// the window (the item's id in the low word, 0 in the high word, lParam 0).
// A bar made to show only while it has the focus stays hidden outside menu mode.
//
// Alt, F10 and Alt+mnemonic reach the bar wherever the focus is in its window only
// through translate_menu_key, which the window's message loop calls for each message
// before translate_message. Accelerators (translate_accelerator) likewise.
//
// A popup's window is titled with its title (without the '&'), and publishes its
// items' texts, one line each and without '&', as its description
// (set_window_description), so that tools can read an open menu.
//
// Menus and accelerator tables belong to no thread; a bar and its popups belong to
// the thread that made the bar.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/controls/controls.h"

namespace platform::controls {

struct HMENU__;
using HMENU = HMENU__*;

// append_menu, enable_menu_item and get_menu_state flags.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;

// WM_INITMENUPOPUP: a popup is about to drop (see above).
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;

// An empty menu for a bar, or for a popup.
HMENU create_menu();
HMENU create_popup_menu();
// Frees the menu and its popups; false (ERROR_INVALID_HANDLE) for anything else.
bool destroy_menu(HMENU menu) noexcept;
// Adds an item at the end: MF_STRING with the command id in `id_or_popup`, MF_POPUP
// with the popup there (the menu takes it over), MF_SEPARATOR without text; MF_GRAYED
// may join the first two. False (ERROR_INVALID_PARAMETER) for a popup that already
// belongs to a menu, or a menu for a bar; ERROR_NOT_SUPPORTED for a popup in a popup.
bool append_menu(HMENU menu, UINT flags, std::uintptr_t id_or_popup, std::string_view text);
// MF_BYCOMMAND (the first item with the id, popups searched too) or MF_BYPOSITION,
// with MF_ENABLED or MF_GRAYED: the item's previous state (MF_ENABLED or MF_GRAYED),
// or -1 when there is no such item.
int enable_menu_item(HMENU menu, UINT item, UINT flags);
// -1 for no menu.
int get_menu_item_count(HMENU menu) noexcept;
// The command id of the item at a position; -1 for a popup or a separator (or no
// such item); 0 is a valid id.
int get_menu_item_id(HMENU menu, int position) noexcept;
// The popup at a position; null for other items.
HMENU get_sub_menu(HMENU menu, int position) noexcept;
// MF_GRAYED, MF_POPUP and MF_SEPARATOR bits of an item (by command or position), or
// -1 (UINT) when there is no such item.
UINT get_menu_state(HMENU menu, UINT item, UINT flags) noexcept;
// The item's text as written (with its '&' and tab); nothing when there is none.
std::optional<std::string> get_menu_string(HMENU menu, UINT item, UINT flags);

// The "MENU" resource `id` of the module: a text of lines
//   POPUP "<title>"         begins a popup
//   MENUITEM "<text>", <id> [, GRAYED]
//   MENUITEM SEPARATOR
//   END                     ends the popup begun last
// ("\t", "\"" and "\\" escape a tab, a quote and a backslash; '#' starts a comment
// line). Null with the last error: ERROR_INVALID_HANDLE for another module,
// ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_INVALID_DATA for a text that says otherwise.
HMENU load_menu(ui::HINSTANCE instance, std::uint32_t id);

// The menu bar of `window` (a top-level window): shown across the top of its client
// area (display_on_focus: only in menu mode), destroyed with the window; the window
// keeps owning the menu, which must outlive the bar. Null with the last error when it
// cannot be made.
HWND create_menu_bar(HWND window, HMENU menu, bool display_on_focus);
// The bar's height in pixels for the desktop's DPI.
int menu_bar_height();
// For the bar's window's message loop (see above): true when the message worked the
// menu and must not be dispatched.
bool translate_menu_key(HWND bar, const ui::MSG& msg);

// Accelerators: keys that send commands.
struct HACCEL__;
using HACCEL = HACCEL__*;
inline constexpr std::uint8_t FVIRTKEY = 0x01;
inline constexpr std::uint8_t FSHIFT = 0x04;
inline constexpr std::uint8_t FCONTROL = 0x08;
inline constexpr std::uint8_t FALT = 0x10;
struct ACCEL {
  std::uint8_t fVirt = FVIRTKEY;  // FVIRTKEY and the modifiers held with the key
  std::uint16_t key = 0;          // a virtual key
  std::uint16_t cmd = 0;          // the command id
};
HACCEL create_accelerator_table(std::span<const ACCEL> accelerators);
bool destroy_accelerator_table(HACCEL table) noexcept;
// The "ACCELERATORS" resource `id`: a text of lines "<key>, <id>", the key written as
// its modifiers and name joined by '+' ("Ctrl+C", "Shift+Insert", "Ctrl+Alt+F5"; names
// of letters, digits, F1 to F24, Insert, Delete, Home, End, PageUp, PageDown, Left,
// Right, Up, Down, Enter, Escape, Space, Tab, Backspace); '#' starts a comment line.
// Errors as load_menu.
HACCEL load_accelerators(ui::HINSTANCE instance, std::uint32_t id);
// TranslateAccelerator: when the message is a key press (WM_KEYDOWN, WM_SYSKEYDOWN)
// that the table holds with exactly the modifiers held (get_key_state), sends
// WM_COMMAND to `window` (the command in the low word, 1 in the high word, lParam 0)
// and answers true; the message must not be dispatched then.
bool translate_accelerator(HWND window, HACCEL table, const ui::MSG& msg);

}  // namespace platform::controls
