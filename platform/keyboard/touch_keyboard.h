#pragma once
// The touch keyboard of the station's desktop, onboard: whether its window is up on
// the X display named by DISPLAY, and its toggle over the session bus.
//
// Both are asked afresh on every call: a connection to the display or the bus lives
// only as long as the call.

namespace platform::keyboard {

// True when the display has a viewable top-level window whose WM_CLASS is the
// keyboard's. No display (DISPLAY unset or not reachable) counts as not visible.
bool is_visible();

// Asks the running keyboard to show or hide itself (its ToggleVisible method on the
// session bus). False, with the last error set, when there is no session bus
// (ERROR_SERVICE_NOT_ACTIVE), no keyboard on it (ERROR_NOT_FOUND) or the call fails
// (ERROR_GEN_FAILURE). A keyboard that is not running is not started by the bus.
bool toggle();

}  // namespace platform::keyboard
