#pragma once
// The animation manager of the panes: variables whose values move over time along
// transitions, gathered in storyboards, and a timer that tells the time and paces
// the frames that show them.
//
// A storyboard holds, per variable, a sequence of transitions that run one after
// the other; the sequences of different variables all start when the storyboard is
// scheduled. Each transition starts from the value its variable has at that moment.
// A storyboard scheduled for a variable that another storyboard still animates
// takes the variable over from its own start: the older storyboard's transitions
// of that variable stop there, so the latest request always wins and a variable
// never jumps back. Values change only in update(time): a variable reads what the
// last update computed, clamped to its bounds. The manager is busy from the
// scheduling of a storyboard until an update at or after the storyboard's end.
//
// The transitions are those of the transition library: instantaneous, linear,
// accelerate-decelerate (from rest or at full speed, to rest, by the ratios of the
// duration spent speeding up and slowing down) and parabolic from an acceleration
// (the variable arrives at its final value with the given velocity, decelerating
// at the given rate; the duration follows from the distance). A duration of zero,
// like a parabola over no distance, makes the value jump at once.
//
// The manager, its variables and storyboards are used by one thread (the panes'
// window thread). Times are seconds on the timer's clock.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/error.h"
#include "platform/event.h"

namespace platform::animation {

// This layer's own failures.
inline constexpr HRESULT UI_E_STORYBOARD_ACTIVE = static_cast<HRESULT>(0x80040201u);  // scheduled already
inline constexpr HRESULT UI_E_TRANSITION_ALREADY_USED = static_cast<HRESULT>(0x80040202u);
inline constexpr HRESULT UI_E_TIME_BEFORE_LAST_UPDATE = static_cast<HRESULT>(0x80040203u);
inline constexpr HRESULT UI_E_WRONG_MANAGER = static_cast<HRESULT>(0x80040204u);  // a variable of another manager

enum class manager_status : std::uint32_t { idle = 0, busy = 1 };
enum class update_result : std::uint32_t { no_change = 0, variables_changed = 1 };
enum class storyboard_status : std::uint32_t { building = 0, scheduled = 1, playing = 2, finished = 3 };

class variable {
 public:
  virtual ~variable() = default;
  virtual HRESULT get_value(double& value) const = 0;
  // E_INVALIDARG for a bound that is not a number, or that crosses the other one.
  virtual HRESULT set_lower_bound(double bound) = 0;
  virtual HRESULT set_upper_bound(double bound) = 0;
};

// Made by the transition library; each is added to one storyboard once.
class transition {
 public:
  virtual ~transition() = default;
};

class storyboard {
 public:
  virtual ~storyboard() = default;
  // Appends the transition to the variable's sequence. E_POINTER for null,
  // UI_E_STORYBOARD_ACTIVE once scheduled, UI_E_TRANSITION_ALREADY_USED for a
  // transition added before, UI_E_WRONG_MANAGER for a variable of another manager.
  virtual HRESULT add_transition(const std::shared_ptr<variable>& variable,
                                 const std::shared_ptr<transition>& transition) = 0;
  // Starts the storyboard at `time` (at the last update's time when earlier).
  // UI_E_STORYBOARD_ACTIVE when it was scheduled before, E_INVALIDARG for a time
  // that is not finite.
  virtual HRESULT schedule(double time) = 0;
  virtual storyboard_status get_status() const = 0;
};

class manager {
 public:
  virtual ~manager() = default;
  virtual HRESULT create_animation_variable(double initial_value, std::shared_ptr<variable>& result) = 0;
  virtual HRESULT create_storyboard(std::shared_ptr<storyboard>& result) = 0;
  // Moves every variable to its value at `time`. UI_E_TIME_BEFORE_LAST_UPDATE for a
  // time before the last update's (nothing changes), E_INVALIDARG for one that is
  // not finite.
  virtual HRESULT update(double time, update_result* result = nullptr) = 0;
  virtual HRESULT get_status(manager_status& status) const = 0;
};

// E_INVALIDARG for values, durations or ratios that are not finite, durations
// below 0, ratios outside 0 .. 1 or adding up to more than 1, and accelerations
// that are not positive.
class transition_library {
 public:
  virtual ~transition_library() = default;
  virtual HRESULT create_instantaneous_transition(double final_value, std::shared_ptr<transition>& result) = 0;
  virtual HRESULT create_linear_transition(double duration, double final_value,
                                           std::shared_ptr<transition>& result) = 0;
  virtual HRESULT create_accelerate_decelerate_transition(double duration, double final_value,
                                                          double acceleration_ratio, double deceleration_ratio,
                                                          std::shared_ptr<transition>& result) = 0;
  virtual HRESULT create_parabolic_transition_from_acceleration(double final_value, double final_velocity,
                                                                double acceleration,
                                                                std::shared_ptr<transition>& result) = 0;
};

// A source of time in seconds that can call back at a time to come.
class clock {
 public:
  using ticket = std::uint64_t;
  virtual ~clock() = default;
  virtual double now() const = 0;
  // Calls `fire` once, as soon as the time reaches `due`, on a thread of the clock
  // (the steady clock's own thread; whoever sets a manual clock). The ticket (never
  // 0) cancels the call until it is made.
  virtual ticket call_at(double due, std::function<void()> fire) = 0;
  virtual void cancel(ticket id) = 0;
};

// The process's monotonic clock, from 0 at its first use.
std::shared_ptr<clock> steady_clock();

// A clock that moves only when told: tests and replays drive time with it. Calls
// that come due run on the thread that moves the clock, in the order of their times.
class manual_clock final : public clock {
 public:
  explicit manual_clock(double start = 0);
  ~manual_clock() override;

  double now() const override;
  ticket call_at(double due, std::function<void()> fire) override;
  void cancel(ticket id) override;
  // The time never goes back: an earlier time is ignored.
  void set(double time);
  void advance(double seconds) { set(now() + seconds); }

 private:
  struct state;
  std::unique_ptr<state> state_;
};

// The time of the animations, and the frames that show them. A pane that wants its
// next frame asks for it; the timer answers once at the next frame boundary (a
// multiple of the frame interval on its clock): it calls the frame handler, on the
// clock's thread, with the frame's time, and signals the frame event, which a
// message loop can wait on. Requests before the answer add nothing.
class timer {
 public:
  virtual ~timer() = default;
  virtual HRESULT get_time(double& seconds) const = 0;
  virtual double frame_interval() const = 0;
  // The handler must be safe to call from another thread (posting a message is).
  virtual void set_frame_handler(std::function<void(double frame_time)> handler) = 0;
  virtual HRESULT request_frame() = 0;
  // Auto-reset.
  virtual Event& frame_event() = 0;
};

// The CoCreateInstance of the manager, the transition library and the timer (on
// the steady clock at 60 frames a second).
HRESULT create_manager(std::shared_ptr<manager>& result);
HRESULT create_transition_library(std::shared_ptr<transition_library>& result);
HRESULT create_timer(std::shared_ptr<timer>& result);
// E_POINTER without a clock; E_INVALIDARG for an interval that is not positive.
HRESULT create_timer(std::shared_ptr<clock> source, double frame_interval, std::shared_ptr<timer>& result);

}  // namespace platform::animation
