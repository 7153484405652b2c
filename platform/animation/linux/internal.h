#pragma once
// What the animation manager's files share: a transition placed on the timeline.

#include "platform/animation/animation.h"

namespace platform::animation::detail {

// One transition of one variable, from `start` until `end`.
struct curve {
  double start = 0;
  double end = 0;
  double from = 0;
  double to = 0;
  virtual ~curve() = default;
  // The value at `time`, which lies in [start, end).
  virtual double between(double time) const = 0;
  double value_at(double time) const { return time >= end ? to : time <= start ? from : between(time); }
};

// The transitions of the library lay themselves out from a start and a value.
class placeable {
 public:
  virtual ~placeable() = default;
  virtual std::unique_ptr<curve> place(double start, double from) const = 0;
  // Set once the transition is in a storyboard.
  bool used = false;
};

}  // namespace platform::animation::detail
