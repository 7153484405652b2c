#pragma once
// The touch points of one top-level window turned into gestures or into the left
// mouse button (platform/ui/gesture.h says when which). Plain logic over screen
// points, for the window layer (window_input.cpp).

#include <vector>

#include "platform/ui/gesture.h"

namespace platform::ui {

class TouchTracker {
 public:
  struct Output {
    enum class Kind { gesture, mouse_down, mouse_move, mouse_up };
    Kind kind = Kind::gesture;
    GESTUREINFO info{};  // for a gesture: id, flags, location and arguments
    POINT point{};       // screen pixels
  };

  // A finger moves this far (pixels, on either axis) before it pans.
  static constexpr int pan_threshold = 8;

  // `wants_gestures`: the window under the first finger has a gesture
  // configuration. Later fingers while one is down join the first one's gesture.
  void begin(int id, POINT point, bool wants_gestures, std::vector<Output>& out);
  void update(int id, POINT point, std::vector<Output>& out);
  void end(int id, POINT point, std::vector<Output>& out);

 private:
  enum class Mode { idle, mouse, pending, panning, zooming, finishing };
  void gesture(DWORD id, DWORD flags, POINT location, std::uint64_t arguments, std::vector<Output>& out);
  std::uint64_t distance() const;
  POINT middle() const;

  Mode mode_ = Mode::idle;
  int first_ = -1, second_ = -1;
  POINT start_{}, at_first_{}, at_second_{};
  int fingers_ = 0;
  DWORD sequence_ = 0, instance_ = 0;
};

}  // namespace platform::ui
