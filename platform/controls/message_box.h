#pragma once
// Message boxes: a small modal window with a title, an icon, a text and an OK button,
// which the calling thread's nested message loop (run_modal_loop) runs until the user
// answers it.
//
// The box is a framed top-level window (a window manager frames it and can close
// it), centred on its owner when the owner shows, else on the work area of the
// primary monitor, and sized to its text: lines break at CR LF and wrap at words
// beyond about half the work area's width. While it is open its owner's top-level
// window is disabled. OK, Enter, Space, Escape, Alt+F4 and the frame's close button
// answer it. Its title is the caption and its description (set_window_description)
// the text, so both can be read from its server window.

#include <string_view>

#include "platform/window.h"

namespace platform::controls {

inline constexpr ui::UINT MB_OK = 0x00000000;
inline constexpr ui::UINT MB_ICONERROR = 0x00000010;  // a red disc with a white cross
inline constexpr int IDOK = 1;

// MessageBox: IDOK once answered; 0 with the last error when the box cannot be shown
// (no display: ERROR_DEVICE_NOT_CONNECTED), when its display is lost while it is open,
// or when WM_QUIT ends it (the quit is posted again for the outer loop). Texts are
// UTF-8; other buttons and icons than these are not offered.
int message_box(ui::HWND owner, std::string_view text, std::string_view caption, ui::UINT type);

}  // namespace platform::controls
