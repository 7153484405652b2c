#pragma once
// Touch gestures: pan and zoom as WM_GESTURE messages.
//
// The touch points of the X server's touch screens (XInput 2.2) are read per
// top-level window. On a window that asked for gestures (set_gesture_config),
// one finger that moves is a pan and two fingers are a zoom: WM_GESTURE with
// GID_BEGIN, then the pan's or zoom's GF_BEGIN, updates and GF_END, then GID_END,
// each carrying a gesture handle that get_gesture_info reads while the message
// is handled and close_gesture_info_handle (or the default window procedure)
// frees. A touch that does not become a gesture, and every touch on a window
// without a gesture configuration, acts as the left mouse button at the first
// finger. deliver_gesture sends one gesture message the same way, for input that
// does not come from the server.

#include <cstdint>
#include <span>

#include "platform/ui/window.h"

namespace platform::ui {

inline constexpr DWORD GID_BEGIN = 1;
inline constexpr DWORD GID_END = 2;
inline constexpr DWORD GID_ZOOM = 3;
inline constexpr DWORD GID_PAN = 4;
inline constexpr DWORD GID_ROTATE = 5;
inline constexpr DWORD GID_TWOFINGERTAP = 6;
inline constexpr DWORD GID_PRESSANDTAP = 7;

inline constexpr DWORD GF_BEGIN = 0x00000001;
inline constexpr DWORD GF_INERTIA = 0x00000002;
inline constexpr DWORD GF_END = 0x00000004;

inline constexpr DWORD GC_ALLGESTURES = 0x00000001;
inline constexpr DWORD GC_ZOOM = 0x00000001;
inline constexpr DWORD GC_PAN = 0x00000001;
inline constexpr DWORD GC_PAN_WITH_SINGLE_FINGER_VERTICALLY = 0x00000002;
inline constexpr DWORD GC_PAN_WITH_SINGLE_FINGER_HORIZONTALLY = 0x00000004;
inline constexpr DWORD GC_PAN_WITH_GUTTER = 0x00000008;
inline constexpr DWORD GC_PAN_WITH_INERTIA = 0x00000010;

struct POINTS {
  std::int16_t x = 0, y = 0;
};

// GESTUREINFO (cbSize 56). ptsLocation is in screen pixels; ullArguments holds the
// distance between the fingers of a zoom in its low 32 bits.
struct GESTUREINFO {
  UINT cbSize = 56;
  DWORD dwFlags = 0;
  DWORD dwID = 0;
  HWND hwndTarget = nullptr;
  POINTS ptsLocation{};
  DWORD dwInstanceID = 0;
  DWORD dwSequenceID = 0;
  std::uint64_t ullArguments = 0;
  UINT cbExtraArgs = 0;
};
static_assert(sizeof(GESTUREINFO) == 56);

struct GESTURECONFIG {
  DWORD dwID = 0;
  DWORD dwWant = 0;
  DWORD dwBlock = 0;
};

// False with ERROR_INVALID_PARAMETER for a cbSize other than 56, ERROR_INVALID_HANDLE
// for a handle that is not open.
bool get_gesture_info(HGESTUREINFO handle, GESTUREINFO& info);
bool close_gesture_info_handle(HGESTUREINFO handle);
// The gestures a window wants; false for a window that is gone.
bool set_gesture_config(HWND window, std::span<const GESTURECONFIG> configs);

// Sends WM_GESTURE (wParam the gesture id, lParam a new handle for `info`) to the
// window on its thread; a handle the window left open is closed afterwards.
// Returns the procedure's answer.
LRESULT deliver_gesture(HWND window, const GESTUREINFO& info);

}  // namespace platform::ui
