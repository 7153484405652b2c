// The transition library: the shapes along which a variable moves to its final value.

#include <cmath>

#include "platform/animation/linux/internal.h"

namespace platform::animation {

namespace {

using detail::curve;

// Its end equals its start, so value_at() answers `from` before that time and `to` from it on,
// without reaching between().
struct jump final : curve {
  double between(double) const override { return to; }
};

struct line final : curve {
  // Reached through value_at() only strictly between `start` and `end`, so the divisor isn't zero.
  // From 10 to 20 over the times 1 to 3, the time 1.5 gives 10 + 10 * 0.5 / 2 = 12.5.
  double between(double time) const override { return from + (to - from) * (time - start) / (end - start); }
};

// Speeds up over the first share of the time, keeps its top speed, and slows down
// to rest over the last share.
struct smooth final : curve {
  // Shares of the duration, each from 0 to 1 and together at most 1, as the library checks.
  double speed_up = 0, slow_down = 0;
  double between(double time) const override {
    const double s = (time - start) / (end - start);
    // The top speed that makes the whole way come to 1. With both shares 0.25 it is 1 / 0.75,
    // about 1.33: `p` is about 0.17 at s = 0.25, 0.5 at the middle and about 0.83 at s = 0.75,
    // where the neighbouring formulas agree.
    const double top = 1 / (1 - (speed_up + slow_down) / 2);
    double p;
    // These comparisons also keep a share of 0 out of the divisors: `s` is never below a
    // `speed_up` of 0, nor above 1 when `slow_down` is 0.
    if (s < speed_up)
      p = top * s * s / (2 * speed_up);
    else if (s <= 1 - slow_down)
      p = top * (speed_up / 2 + (s - speed_up));
    else
      p = 1 - top * (1 - s) * (1 - s) / (2 * slow_down);
    return from + (to - from) * p;
  }
};

// Arrives at `to` with `velocity`, its speed changing by `acceleration` per second
// towards the end; `direction` is the sign of the way from `from` to `to`.
struct parabola final : curve {
  double velocity = 0, acceleration = 0, direction = 1;
  double between(double time) const override {
    // Counted back from the end, so the curve meets `to` with no time left. From 0 to 8 with
    // velocity 0 and acceleration 4 the duration is 2; one second before the end the value is 8 -
    // 4 / 2 = 6.
    const double left = end - time;
    return to - velocity * left - direction * acceleration * left * left / 2;
  }
};

// Returns the concrete curve type, so that place() can fill in the shape's own fields before
// handing it on as a `curve`.
template <class Curve>
std::unique_ptr<Curve> make(double start, double duration, double from, double to) {
  auto c = std::make_unique<Curve>();
  c->start = start;
  c->end = start + duration;
  c->from = from;
  c->to = to;
  return c;
}

// Each transition is also a `placeable`, which is how a storyboard reaches place() from the
// `transition` it is given.
class instantaneous final : public transition, public detail::placeable {
 public:
  explicit instantaneous(double to) : to_(to) {}
  std::unique_ptr<curve> place(double start, double from) const override { return make<jump>(start, 0, from, to_); }

 private:
  double to_;
};

class linear final : public transition, public detail::placeable {
 public:
  linear(double duration, double to) : duration_(duration), to_(to) {}
  std::unique_ptr<curve> place(double start, double from) const override {
    // A duration of 0 is valid and gives a jump, so the next transition of the same variable in
    // the storyboard starts at this same time.
    if (duration_ == 0) return make<jump>(start, 0, from, to_);
    return make<line>(start, duration_, from, to_);
  }

 private:
  double duration_, to_;
};

class accelerate_decelerate final : public transition, public detail::placeable {
 public:
  accelerate_decelerate(double duration, double to, double speed_up, double slow_down)
      : duration_(duration), to_(to), speed_up_(speed_up), slow_down_(slow_down) {}
  std::unique_ptr<curve> place(double start, double from) const override {
    if (duration_ == 0) return make<jump>(start, 0, from, to_);
    auto c = make<smooth>(start, duration_, from, to_);
    c->speed_up = speed_up_;
    c->slow_down = slow_down_;
    return c;
  }

 private:
  double duration_, to_, speed_up_, slow_down_;
};

class parabolic final : public transition, public detail::placeable {
 public:
  parabolic(double to, double velocity, double acceleration)
      : to_(to), velocity_(velocity), acceleration_(acceleration) {}
  // The duration solves a t^2 / 2 + direction v t = |to - from|.
  std::unique_ptr<curve> place(double start, double from) const override {
    const double distance = to_ - from;
    // The velocity keeps its own sign, so it may point away from `to_`. A distance of 0 counts as
    // upwards: from 5 to 5 with velocity -2 and acceleration 4 lasts 1 second, rising to 5.5
    // halfway and coming back.
    const double direction = distance < 0 ? -1 : 1;
    // The larger root of the equation. The acceleration is positive, so the square root's argument
    // is not negative. For a distance of 8, velocity 0 and acceleration 4: sqrt(64) / 4 = 2.
    const double duration =
        (-direction * velocity_ + std::sqrt(velocity_ * velocity_ + 2 * acceleration_ * std::abs(distance))) /
        acceleration_;
    // Nothing to travel, or numbers that overflowed: the negated test catches NaN as well as 0,
    // and the variable then goes straight to its final value.
    if (!(duration > 0) || !std::isfinite(duration)) return make<jump>(start, 0, from, to_);
    auto c = make<parabola>(start, duration, from, to_);
    c->velocity = velocity_;
    c->acceleration = acceleration_;
    c->direction = direction;
    return c;
  }

 private:
  double to_, velocity_, acceleration_;
};

bool finite(double v) { return std::isfinite(v); }
bool valid_duration(double d) { return finite(d) && d >= 0; }

class library final : public transition_library {
 public:
  HRESULT create_instantaneous_transition(double to, std::shared_ptr<transition>& result) override {
    // Cleared first, so a refused call leaves the caller with null and not with an earlier
    // transition.
    result.reset();
    if (!finite(to)) return E_INVALIDARG;
    result = std::make_shared<instantaneous>(to);
    return S_OK;
  }

  HRESULT create_linear_transition(double duration, double to, std::shared_ptr<transition>& result) override {
    result.reset();
    if (!valid_duration(duration) || !finite(to)) return E_INVALIDARG;
    result = std::make_shared<linear>(duration, to);
    return S_OK;
  }

  HRESULT create_accelerate_decelerate_transition(double duration, double to, double speed_up, double slow_down,
                                                  std::shared_ptr<transition>& result) override {
    result.reset();
    // The ranges are written as negated tests so that NaN is refused. The limit on the sum keeps
    // the two phases from overlapping and the divisor of `top` at 0.5 or more.
    if (!valid_duration(duration) || !finite(to) || !(speed_up >= 0 && speed_up <= 1) ||
        !(slow_down >= 0 && slow_down <= 1) || speed_up + slow_down > 1)
      return E_INVALIDARG;
    result = std::make_shared<accelerate_decelerate>(duration, to, speed_up, slow_down);
    return S_OK;
  }

  HRESULT create_parabolic_transition_from_acceleration(double to, double velocity, double acceleration,
                                                        std::shared_ptr<transition>& result) override {
    result.reset();
    // Velocity may have either sign or be 0, but place() divides by the acceleration and needs it
    // positive.
    if (!finite(to) || !finite(velocity) || !finite(acceleration) || acceleration <= 0) return E_INVALIDARG;
    result = std::make_shared<parabolic>(to, velocity, acceleration);
    return S_OK;
  }
};

}  // namespace

HRESULT create_transition_library(std::shared_ptr<transition_library>& result) {
  result = std::make_shared<library>();
  return S_OK;
}

}  // namespace platform::animation
