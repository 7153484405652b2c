#pragma once
// Whether the X server a display name points at answers, asked within a bound.
//
// Xlib's own open waits without limit for the server's first reply, so a server (or
// anything else listening there) that takes the connection and never answers would
// hold the caller for ever. The probe connects the way Xlib does (a local display:
// the abstract socket, then the socket file, then TCP on the local host; a host
// name, or the protocol tcp, inet or inet6: TCP on port 6000 + the display number;
// a path: that socket), sends the connection setup without authorisation and waits
// for the first byte of any reply (refusals included) or for the connection's end.
//
// A caller that asks again and again (each thread of the window layer, before each
// open) keeps the connection that a server took and left unanswered in a
// PendingProbe: its next probe of that display asks whether the answer has come
// meanwhile instead of waiting the whole bound again, so that a server that does
// not answer costs the bound once, and one that was stopped and goes on is found
// answering at once.

#include <chrono>
#include <string>
#include <string_view>

namespace platform::ui::x11 {

enum class ProbeResult {
  answered,     // something answered, or the server closed the connection
  silent,       // connected, but no reply came within the bound
  unreachable,  // no connection could be made (or the name is not understood)
};

// The bound within which a display must answer before it counts as absent.
inline constexpr std::chrono::milliseconds kDisplayAnswerBound{5000};
// How long a kept connection is given to answer on a later probe.
inline constexpr std::chrono::milliseconds kPendingAnswerBound{250};

ProbeResult probe_display(std::string_view name, std::chrono::milliseconds bound);

// A connection that a display took and left unanswered, kept for the next probe of
// the same display; closed when dropped or destroyed.
class PendingProbe {
 public:
  PendingProbe() = default;
  ~PendingProbe() { drop(); }
  PendingProbe(const PendingProbe&) = delete;
  PendingProbe& operator=(const PendingProbe&) = delete;

  // Whether a connection to the display `name` is kept.
  bool holds(std::string_view name) const noexcept { return fd_ >= 0 && name_ == name; }
  void drop() noexcept;

 private:
  friend ProbeResult probe_display(std::string_view, std::chrono::milliseconds, PendingProbe&);
  std::string name_;
  int fd_ = -1;
};

// The same probe for a caller that keeps `pending`. When it holds a connection to
// `name`, that one is given kPendingAnswerBound (within `bound`) first: without an
// answer yet the display is silent again, and no new connection is made; with one
// it has answered; when the connection has ended, the server that left it is gone
// and the display is probed afresh. A fresh probe drops whatever `pending` held and
// keeps there the connection that the server takes and leaves unanswered.
ProbeResult probe_display(std::string_view name, std::chrono::milliseconds bound, PendingProbe& pending);

}  // namespace platform::ui::x11
