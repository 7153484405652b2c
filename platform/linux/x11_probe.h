#pragma once
// Whether the X server a display name points at answers, asked within a bound.
//
// Xlib's own open waits without limit for the server's first reply, so a server (or
// anything else listening there) that takes the connection and never answers would
// hold the caller for ever. The probe connects the way Xlib does (a local display:
// the abstract socket, then the socket file, then TCP on the local host; a host
// name: TCP on port 6000 + the display number; a path: that socket), sends the
// connection setup without authorisation and waits for the first byte of any reply
// (refusals included) or for the connection's end.

#include <chrono>
#include <string_view>

namespace platform::ui::x11 {

enum class ProbeResult {
  answered,     // something answered, or the server closed the connection
  silent,       // connected, but no reply came within the bound
  unreachable,  // no connection could be made (or the name is not understood)
};

// The bound within which a display must answer before it counts as absent.
inline constexpr std::chrono::milliseconds kDisplayAnswerBound{5000};

ProbeResult probe_display(std::string_view name, std::chrono::milliseconds bound);

}  // namespace platform::ui::x11
