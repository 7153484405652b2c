#pragma once
// Message boxes: a small modal window with a title, an icon, a text and an OK button,
// which the calling thread's nested message loop (run_modal_loop) runs until the user
// answers it.
//
// The box is a framed top-level window (a window manager frames it and can close
// it), centred on its owner when the owner shows, else on the work area of the
// primary monitor, and sized to its text: lines break at CR LF and wrap at words
// beyond about half the work area's width. While it is open its owner's top-level
// window is disabled, and once it is answered the owner is active again. OK, Enter,
// Space, Escape, Alt+F4 and the frame's close button answer it. Its title is the
// caption and its description (set_window_description) the text, so both can be read
// from its server window.

#include <cstdint>
#include <string_view>

#include "platform/ui/window.h"

namespace platform::controls {

inline constexpr ui::UINT MB_OK = 0x00000000;
inline constexpr ui::UINT MB_ICONERROR = 0x00000010;  // a red disc with a white cross
inline constexpr ui::UINT MB_USERICON = 0x00000080;   // an icon of the program's (MSGBOXPARAMS)
inline constexpr int IDOK = 1;

// MessageBox: IDOK once answered; 0 with the last error when the box cannot be shown
// (no display: ERROR_DEVICE_NOT_CONNECTED), when its display is lost while it is open,
// or when WM_QUIT ends it (the quit is posted again for the outer loop). Texts are
// UTF-8; other buttons and icons than these are not offered.
int message_box(ui::HWND owner, std::string_view text, std::string_view caption, ui::UINT type);

// MessageBoxIndirect: a box as above, which with MB_USERICON shows the icon resource
// `icon` of the module `hInstance` (platform/ui/icon.h) at the big icon's size for the
// desktop's DPI; a box whose icon cannot be loaded shows none.
struct MSGBOXPARAMS {
  ui::HWND hwndOwner = nullptr;
  ui::HINSTANCE hInstance = nullptr;
  std::string_view text;
  std::string_view caption;
  ui::UINT style = MB_OK;
  std::uint32_t icon = 0;
};
int message_box_indirect(const MSGBOXPARAMS& params);

}  // namespace platform::controls
