/*
 * Turns finger events into output records that are appended to the caller's vector. The first
 * finger to touch decides the path: it either acts as the mouse button, or waits as pending until
 * it moves far enough to pan, is joined by a second finger to zoom, or lifts as a tap. The end of
 * a gesture leads to the finishing mode, which ignores the remaining fingers until the last one
 * lifts. Each begin therefore needs its matching end, or the tracker doesn't return to idle.
 */
#include "platform/linux/touch_gestures.h"

#include <cmath>
#include <cstdlib>

namespace platform::ui {

void TouchTracker::gesture(DWORD id, DWORD flags, POINT location, std::uint64_t arguments, std::vector<Output>& out) {
  Output o;
  o.kind = Output::Kind::gesture;
  o.info.dwID = id;
  o.info.dwFlags = flags;
  // POINTS holds 16-bit coordinates, so `point` below carries the full values as well.
  o.info.ptsLocation = POINTS{static_cast<std::int16_t>(location.x), static_cast<std::int16_t>(location.y)};
  o.info.ullArguments = arguments;
  o.info.dwInstanceID = instance_;
  o.info.dwSequenceID = ++sequence_;
  o.point = location;
  out.push_back(o);
}

std::uint64_t TouchTracker::distance() const {
  double dx = at_second_.x - at_first_.x, dy = at_second_.y - at_first_.y;
  // Fingers at (0, 0) and (30, 40) are 50 pixels apart.
  return static_cast<std::uint64_t>(std::lround(std::sqrt(dx * dx + dy * dy)));
}

POINT TouchTracker::middle() const { return POINT{(at_first_.x + at_second_.x) / 2, (at_first_.y + at_second_.y) / 2}; }

void TouchTracker::begin(int id, POINT point, bool wants_gestures, std::vector<Output>& out) {
  ++fingers_;
  if (mode_ == Mode::idle) {
    first_ = id;
    start_ = at_first_ = point;
    if (!wants_gestures) {
      mode_ = Mode::mouse;
      out.push_back(Output{Output::Kind::mouse_down, {}, point});
    } else {
      mode_ = Mode::pending;
      ++instance_;
    }
    return;
  }
  // A third finger, or a second one in mouse or finishing mode, is counted in fingers_ but
  // otherwise ignored.
  if (second_ >= 0 || (mode_ != Mode::pending && mode_ != Mode::panning)) return;
  second_ = id;
  at_second_ = point;
  // A pending touch has announced nothing yet and needs GID_BEGIN; a pan already sent it and only
  // closes its own part before the zoom starts.
  if (mode_ == Mode::pending) gesture(GID_BEGIN, 0, at_first_, 0, out);
  if (mode_ == Mode::panning) gesture(GID_PAN, GF_END, at_first_, 0, out);
  mode_ = Mode::zooming;
  gesture(GID_ZOOM, GF_BEGIN, middle(), distance(), out);
}

void TouchTracker::update(int id, POINT point, std::vector<Output>& out) {
  if (id == first_)
    at_first_ = point;
  else if (id == second_)
    at_second_ = point;
  else
    return;
  switch (mode_) {
    case Mode::mouse:
      if (id == first_) out.push_back(Output{Output::Kind::mouse_move, {}, point});
      break;
    case Mode::pending:
      // From (100, 100), a move to (107, 107) stays pending, while (108, 100) starts the pan,
      // which begins at the touch point and then jumps to the finger.
      if (std::abs(point.x - start_.x) >= pan_threshold || std::abs(point.y - start_.y) >= pan_threshold) {
        mode_ = Mode::panning;
        gesture(GID_BEGIN, 0, start_, 0, out);
        gesture(GID_PAN, GF_BEGIN, start_, 0, out);
        gesture(GID_PAN, 0, point, 0, out);
      }
      break;
    case Mode::panning: gesture(GID_PAN, 0, point, 0, out); break;
    case Mode::zooming: gesture(GID_ZOOM, 0, middle(), distance(), out); break;
    default: break;
  }
}

void TouchTracker::end(int id, POINT point, std::vector<Output>& out) {
  if (fingers_ > 0) --fingers_;
  if (id == first_ || id == second_) {
    if (id == first_)
      at_first_ = point;
    else
      at_second_ = point;
    switch (mode_) {
      case Mode::mouse:
        if (id == first_) {
          out.push_back(Output{Output::Kind::mouse_up, {}, point});
          mode_ = Mode::finishing;
        }
        break;
      case Mode::pending:
        // A tap.
        out.push_back(Output{Output::Kind::mouse_down, {}, start_});
        out.push_back(Output{Output::Kind::mouse_up, {}, start_});
        mode_ = Mode::finishing;
        break;
      case Mode::panning:
        gesture(GID_PAN, GF_END, point, 0, out);
        gesture(GID_END, 0, point, 0, out);
        mode_ = Mode::finishing;
        break;
      // Either finger lifting ends the zoom, measured with that finger's final position.
      case Mode::zooming:
        gesture(GID_ZOOM, GF_END, middle(), distance(), out);
        gesture(GID_END, 0, middle(), 0, out);
        mode_ = Mode::finishing;
        break;
      default: break;
    }
  }
  if (fingers_ == 0) {
    mode_ = Mode::idle;
    first_ = second_ = -1;
  }
}

}  // namespace platform::ui
