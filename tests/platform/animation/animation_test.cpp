// The animation manager driven by explicit times: the shapes of the transitions,
// storyboards with sequences and take-overs, bounds, status and misuse; the timer's
// frames on a manual clock, and the paint loop they drive.

#include "platform/animation/animation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <vector>

namespace animation_test {
namespace {

namespace anim = platform::animation;
using platform::E_INVALIDARG;
using platform::S_OK;

// Each test gets its own manager and transition library. No real clock is involved: time is
// whatever a test passes to update, so tests step through it in rising order. The factory helpers
// return their object and check with EXPECT, because the ASSERT macros only work in functions that
// return void.
class manager : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on with an empty
    // manager_ or library_.
    ASSERT_EQ(anim::create_manager(manager_), S_OK);
    ASSERT_EQ(anim::create_transition_library(library_), S_OK);
  }

  std::shared_ptr<anim::variable> variable(double initial) {
    std::shared_ptr<anim::variable> v;
    EXPECT_EQ(manager_->create_animation_variable(initial, v), S_OK);
    return v;
  }
  std::shared_ptr<anim::storyboard> storyboard() {
    std::shared_ptr<anim::storyboard> s;
    EXPECT_EQ(manager_->create_storyboard(s), S_OK);
    return s;
  }
  std::shared_ptr<anim::transition> linear(double duration, double to) {
    std::shared_ptr<anim::transition> t;
    EXPECT_EQ(library_->create_linear_transition(duration, to, t), S_OK);
    return t;
  }
  // One storyboard of one transition, scheduled at `time`.
  std::shared_ptr<anim::storyboard> play(const std::shared_ptr<anim::variable>& v,
                                         const std::shared_ptr<anim::transition>& t, double time) {
    // The transition has to be added before schedule, since a scheduled storyboard refuses more
    // with UI_E_STORYBOARD_ACTIVE. Callers may drop the returned pointer and the animation still
    // plays, as long as they hold the variable.
    auto s = storyboard();
    EXPECT_EQ(s->add_transition(v, t), S_OK);
    EXPECT_EQ(s->schedule(time), S_OK);
    return s;
  }
  // Reading a value moves the whole manager to `time`, and with it every other variable. Calls
  // must therefore not go back in time, but the same time may be repeated to read a second
  // variable. The NaN start value makes a get_value that stores nothing fail the caller's
  // comparison.
  double at(const std::shared_ptr<anim::variable>& v, double time) {
    EXPECT_EQ(manager_->update(time), S_OK);
    double value = std::nan("");
    EXPECT_EQ(v->get_value(value), S_OK);
    return value;
  }
  bool busy() const {
    anim::manager_status status;
    EXPECT_EQ(manager_->get_status(status), S_OK);
    return status == anim::manager_status::busy;
  }

  std::shared_ptr<anim::manager> manager_;
  std::shared_ptr<anim::transition_library> library_;
};

// One row of the table: `make` builds the transition, `from` is the variable's value before it,
// and the samples must be in rising order of time because the test feeds them to update one after
// the other.
struct shape_case {
  const char* name;
  // A std::function lets rows call different factory functions with different arguments; the
  // generic lambdas take their parameter types from this signature.
  std::function<platform::HRESULT(anim::transition_library&, std::shared_ptr<anim::transition>&)> make;
  double from;
  std::vector<std::pair<double, double>> samples;  // seconds after the start, value
  double end;                                      // when the manager is idle again
};

// GoogleTest finds this overload through the namespace of the argument and prints the case's name;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const shape_case& c, std::ostream* out) { *out << c.name; }

const double pi = std::numbers::pi;
// The flyer's parabola: 100 units at 8000 per second squared, arriving at rest.
const double fly = std::sqrt(2 * 100 / 8000.0);

// The expected values follow from the curves. The spin only slows down, so the distance left is (1
// - t/3) squared: a quarter at 1.5 s, 1/900 at 2.9 s. The pan peaks at 80 units per second, since
// 80 * (0.125 + 0.5 + 0.125) = 60, which gives 10, 30 and 50 at the quarters. The parabola at rest
// has covered 3/4 of its way at half time. The one arriving with speed 100 is counted back from
// its end: half a second before, 150 - 50 - 12.5 = 87.5.
const shape_case shape_cases[] = {
    {"linear",
     [](auto& l, auto& t) { return l.create_linear_transition(2, 10, t); },
     0,
     {{0, 0}, {0.5, 2.5}, {1, 5}, {1.9, 9.5}, {2, 10}, {5, 10}},
     2},
    {"linear_of_no_duration_jumps",
     [](auto& l, auto& t) { return l.create_linear_transition(0, 7, t); },
     3,
     {{0, 7}, {1, 7}},
     0},
    {"instantaneous", [](auto& l, auto& t) { return l.create_instantaneous_transition(-4, t); }, 3, {{0, -4}}, 0},
    // The carousel's spin: full speed at first, slowing to rest.
    {"decelerating_spin",
     [](auto& l, auto& t) { return l.create_accelerate_decelerate_transition(3, -pi, 0, 1, t); },
     0,
     {{0, 0}, {1.5, -0.75 * pi}, {2.9, -pi*(1 - 1 / 900.0)}, {3, -pi}},
     3},
    // The grid's pan: a quarter of the time speeding up, a quarter slowing down.
    {"accelerate_decelerate",
     [](auto& l, auto& t) { return l.create_accelerate_decelerate_transition(1, 60, 0.25, 0.25, t); },
     0,
     {{0.25, 60 / 6.0}, {0.5, 30}, {0.75, 50}, {1, 60}},
     1},
    {"accelerate_decelerate_of_no_duration_jumps",
     [](auto& l, auto& t) { return l.create_accelerate_decelerate_transition(0, 5, 0, 1, t); },
     0,
     {{0, 5}},
     0},
    {"parabola_arriving_at_rest",
     [](auto& l, auto& t) { return l.create_parabolic_transition_from_acceleration(100, 0, 8000, t); },
     0,
     {{fly / 2, 75}, {fly, 100}},
     fly},
    {"parabola_downwards",
     [](auto& l, auto& t) { return l.create_parabolic_transition_from_acceleration(0, 0, 8000, t); },
     100,
     {{fly / 2, 25}, {fly, 0}},
     fly},
    {"parabola_arriving_with_speed",
     [](auto& l, auto& t) { return l.create_parabolic_transition_from_acceleration(150, 100, 100, t); },
     0,
     {{0.5, 150 - 100 * 0.5 - 100 * 0.25 / 2}, {1, 150}},
     1},
    {"parabola_over_no_distance_jumps",
     [](auto& l, auto& t) { return l.create_parabolic_transition_from_acceleration(20, 0, 8000, t); },
     20,
     {{0, 20}},
     0},
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class shapes : public manager, public ::testing::WithParamInterface<shape_case> {};

TEST_P(shapes, move_the_variable_from_its_value_to_the_final_one) {
  const shape_case& c = GetParam();
  // A start other than zero shows that a transition counts from its storyboard's start and not
  // from time zero.
  const double start = 10;
  auto v = variable(c.from);
  std::shared_ptr<anim::transition> t;
  ASSERT_EQ(c.make(*library_, t), S_OK);
  auto board = play(v, t, start);
  EXPECT_EQ(board->get_status(), anim::storyboard_status::scheduled);
  EXPECT_TRUE(busy());
  ASSERT_EQ(manager_->update(start), S_OK);
  double last = 0;
  for (const auto& [time, value] : c.samples) {
    const double got = at(v, start + time);
    EXPECT_FALSE(std::isnan(got)) << time;
    // The tolerance has a fixed part for values near zero and a relative part for larger ones:
    // 1e-6 at 0, 1.01e-4 at 100.
    EXPECT_NEAR(got, value, 1e-6 + std::abs(value) * 1e-6) << "at " << time;
    // At the end itself the manager may already be idle, and the rounding in start + time could
    // tip it either way, so busy is only checked clearly before it. Cases that end at 0 skip this
    // check altogether.
    if (time < c.end - 1e-6) {
      EXPECT_TRUE(busy()) << time;
    }
    last = time;
  }
  // Samples may run past the end, as the linear case does with 5 against 2. The last update takes
  // the later of the two, because the manager refuses to go back, and adds a little so that
  // rounding cannot leave it just short of the end.
  ASSERT_EQ(manager_->update(start + std::max(last, c.end) + 1e-6), S_OK);
  EXPECT_FALSE(busy());
  EXPECT_EQ(board->get_status(), anim::storyboard_status::finished);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(animation, shapes, ::testing::ValuesIn(shape_cases),
                         [](const ::testing::TestParamInfo<shape_case>& info) { return info.param.name; });

TEST_F(manager, values_change_only_in_updates_and_storyboards_play_their_variables_together) {
  auto x = variable(0), y = variable(100);
  auto board = storyboard();
  ASSERT_EQ(board->add_transition(x, linear(1, 10)), S_OK);
  ASSERT_EQ(board->add_transition(y, linear(2, 0)), S_OK);
  ASSERT_EQ(board->schedule(0), S_OK);
  // Starting from -1 shows that the 0 compared below was really stored by get_value.
  double value = -1;
  ASSERT_EQ(x->get_value(value), S_OK);
  EXPECT_EQ(value, 0);  // not before the first update

  anim::update_result result;
  ASSERT_EQ(manager_->update(0.5, &result), S_OK);
  EXPECT_EQ(result, anim::update_result::variables_changed);
  EXPECT_EQ(board->get_status(), anim::storyboard_status::playing);
  // The update to 0.5 is repeated here with no effect on the values: x is halfway through its one
  // second, y a quarter through its two, at 100 - 25 = 75.
  EXPECT_DOUBLE_EQ(at(x, 0.5), 5);
  EXPECT_DOUBLE_EQ(at(y, 0.5), 75);
  EXPECT_DOUBLE_EQ(at(x, 1.5), 10);
  EXPECT_TRUE(busy());  // y runs on
  EXPECT_DOUBLE_EQ(at(y, 2), 0);
  EXPECT_FALSE(busy());
  // With both transitions over by 2, this update has nothing left to move, and it reports that
  // through the optional result.
  ASSERT_EQ(manager_->update(3, &result), S_OK);
  EXPECT_EQ(result, anim::update_result::no_change);
}

// Transitions play in the order they were added, each from the value the one before left. The jump
// takes no time, so the glide runs from 5 at 2 s to 50 at 3 s, passing 5 + 45 / 2 = 27.5 at its
// middle, and the linear one brings 50 down to 0 by 4 s.
TEST_F(manager, a_variables_transitions_run_one_after_the_other) {
  // The pan: a jump to the start, then the glide.
  auto pan = variable(0);
  auto board = storyboard();
  std::shared_ptr<anim::transition> jump, glide;
  ASSERT_EQ(library_->create_instantaneous_transition(5, jump), S_OK);
  ASSERT_EQ(library_->create_accelerate_decelerate_transition(1, 50, 0.25, 0.25, glide), S_OK);
  ASSERT_EQ(board->add_transition(pan, jump), S_OK);
  ASSERT_EQ(board->add_transition(pan, glide), S_OK);
  ASSERT_EQ(board->add_transition(pan, linear(1, 0)), S_OK);
  ASSERT_EQ(board->schedule(2), S_OK);
  EXPECT_DOUBLE_EQ(at(pan, 2), 5);
  EXPECT_DOUBLE_EQ(at(pan, 2.5), 27.5);
  EXPECT_DOUBLE_EQ(at(pan, 3), 50);
  EXPECT_DOUBLE_EQ(at(pan, 3.5), 25);
  EXPECT_TRUE(busy());
  EXPECT_DOUBLE_EQ(at(pan, 4), 0);
  EXPECT_FALSE(busy());
}

TEST_F(manager, a_later_storyboard_takes_a_variable_over_from_where_it_is) {
  auto angle = variable(0), scale = variable(1);
  auto first = storyboard();
  ASSERT_EQ(first->add_transition(angle, linear(10, 100)), S_OK);
  ASSERT_EQ(first->add_transition(scale, linear(2, 2)), S_OK);
  ASSERT_EQ(first->schedule(0), S_OK);
  EXPECT_DOUBLE_EQ(at(angle, 1), 10);

  // A new spin from the current angle, scheduled between two frames.
  auto second = play(angle, linear(1, 0), 1.5);
  // The last update was at 1, yet the new spin does not start from the 10 seen then. The first
  // storyboard carries the angle on to 15 at 1.5, and the second goes from there to 0 in one
  // second, so 7.5 is left at 2.
  EXPECT_DOUBLE_EQ(at(angle, 1.5), 15);
  EXPECT_DOUBLE_EQ(at(angle, 2), 7.5);
  EXPECT_DOUBLE_EQ(at(scale, 2), 2);  // the first storyboard keeps what it still owns
  // Only the scale still counted for the first storyboard, and that ended at 2, so it is finished
  // although its angle transition was meant to last until 10.
  EXPECT_EQ(first->get_status(), anim::storyboard_status::finished);
  EXPECT_TRUE(busy());
  EXPECT_DOUBLE_EQ(at(angle, 2.5), 0);
  EXPECT_FALSE(busy());  // the first storyboard's ten seconds no longer count
  EXPECT_DOUBLE_EQ(at(angle, 20), 0);
}

// The order of the schedule calls decides who owns the variable, not the start times. The
// storyboard for 5 was scheduled first and so loses x to the one scheduled after it. It ends
// without playing: at 6, when it would have reached 100, x is still 10.
TEST_F(manager, a_take_over_before_the_older_storyboard_starts_replaces_it) {
  auto x = variable(0);
  auto later = play(x, linear(1, 100), 5);
  auto now = play(x, linear(1, 10), 0);
  EXPECT_DOUBLE_EQ(at(x, 1), 10);
  EXPECT_FALSE(busy());
  EXPECT_EQ(later->get_status(), anim::storyboard_status::finished);
  EXPECT_DOUBLE_EQ(at(x, 6), 10);
}

TEST_F(manager, storyboards_scheduled_in_the_past_start_at_the_last_update) {
  auto x = variable(0);
  ASSERT_EQ(manager_->update(10), S_OK);
  // A start of 4 is moved up to the last update at 10, so at 11 half of the two seconds have
  // passed and x is 5. Counted from 4 it would already have been at 10.
  play(x, linear(2, 10), 4);
  EXPECT_DOUBLE_EQ(at(x, 11), 5);
  // A refused update changes nothing: the manager stays at 11, and asking for 11 again gives the
  // same value.
  EXPECT_EQ(manager_->update(10.5), anim::UI_E_TIME_BEFORE_LAST_UPDATE);
  EXPECT_DOUBLE_EQ(at(x, 11), 5);
}

TEST_F(manager, an_empty_storyboard_keeps_the_manager_busy_until_the_next_update) {
  auto board = storyboard();
  ASSERT_EQ(board->schedule(1), S_OK);
  EXPECT_TRUE(busy());
  // An update at exactly the scheduled time is enough to finish a storyboard that has no length;
  // scheduling alone does not finish it.
  ASSERT_EQ(manager_->update(1), S_OK);
  EXPECT_FALSE(busy());
  EXPECT_EQ(board->get_status(), anim::storyboard_status::finished);
}

// A pane that goes takes its animations with it, whether they ran or never did (its
// window was never shown): the manager keeps nothing of them and is not busy for them.
TEST_F(manager, variables_let_go_of_take_their_storyboards_with_them) {
  // Both rounds share one manager, so the second must lie later than the first. With 0 the
  // storyboard waits for 1 and no update reaches it before it is let go. With 10 it starts at 11
  // and is a fifth of the way at 12.
  for (double start : {0.0, 10.0}) {
    const bool ran = start > 0;
    // Weak pointers watch the objects without keeping them alive. The inner scope holds the test's
    // own strong references, so what still lives after it is held by the manager.
    std::weak_ptr<anim::storyboard> gone;
    std::weak_ptr<anim::variable> goneVariable;
    {
      auto x = variable(0);
      auto board = play(x, linear(5, 1), start + 1);
      if (ran) {
        EXPECT_GT(at(x, start + 2), 0);
      }
      gone = board;
      goneVariable = x;
      EXPECT_TRUE(busy());
    }
    // Being idle does not wait for the clean-up: the manager may still store the storyboard at
    // this point, but no longer counts it. Only after the next one is played must both weak
    // pointers have expired.
    EXPECT_FALSE(busy()) << "nobody sees it play";
    // The next storyboard lets go of what nobody holds.
    auto y = variable(0);
    auto next = play(y, linear(1, 1), start + 3);
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(goneVariable.expired());
    EXPECT_DOUBLE_EQ(at(y, start + 4), 1);
    EXPECT_FALSE(busy());
  }
}

TEST_F(manager, bounds_clamp_the_values_read) {
  auto distance = variable(0);
  ASSERT_EQ(distance->set_lower_bound(0), S_OK);
  ASSERT_EQ(distance->set_upper_bound(50), S_OK);
  play(distance, linear(1, 100), 0);
  EXPECT_DOUBLE_EQ(at(distance, 0.25), 25);
  EXPECT_DOUBLE_EQ(at(distance, 1), 50);
  // The lower bound may not pass the upper one, which is 50 here.
  EXPECT_EQ(distance->set_lower_bound(60), E_INVALIDARG);
  EXPECT_EQ(distance->set_upper_bound(std::nan("")), E_INVALIDARG);
  ASSERT_EQ(distance->set_upper_bound(200), S_OK);
  // The transition ran to 100 behind the bound. Once the bound is raised the full value shows, so
  // clamping touches what is read and not what is stored.
  EXPECT_DOUBLE_EQ(at(distance, 2), 100);
}

TEST_F(manager, misuse_is_refused) {
  auto x = variable(0);
  auto t = linear(1, 1);
  auto board = storyboard();
  EXPECT_EQ(board->add_transition(nullptr, t), platform::E_POINTER);
  EXPECT_EQ(board->add_transition(x, nullptr), platform::E_POINTER);
  // The refused calls above did not use up the transition, so it can still be added here. From now
  // on it belongs to this storyboard, and another one refuses it.
  ASSERT_EQ(board->add_transition(x, t), S_OK);
  EXPECT_EQ(storyboard()->add_transition(x, t), anim::UI_E_TRANSITION_ALREADY_USED);
  // A refused time leaves the storyboard unscheduled, which is why the next schedule succeeds.
  EXPECT_EQ(board->schedule(std::nan("")), E_INVALIDARG);
  ASSERT_EQ(board->schedule(0), S_OK);
  EXPECT_EQ(board->schedule(1), anim::UI_E_STORYBOARD_ACTIVE);
  EXPECT_EQ(board->add_transition(x, linear(1, 2)), anim::UI_E_STORYBOARD_ACTIVE);

  // Variables are tied to the manager that created them, so a storyboard of manager_ must not
  // animate one made by another.
  std::shared_ptr<anim::manager> other;
  ASSERT_EQ(anim::create_manager(other), S_OK);
  std::shared_ptr<anim::variable> foreign;
  ASSERT_EQ(other->create_animation_variable(0, foreign), S_OK);
  EXPECT_EQ(storyboard()->add_transition(foreign, linear(1, 2)), anim::UI_E_WRONG_MANAGER);

  std::shared_ptr<anim::variable> none;
  EXPECT_EQ(manager_->create_animation_variable(INFINITY, none), E_INVALIDARG);
  EXPECT_EQ(manager_->update(std::nan("")), E_INVALIDARG);
}

struct refused_case {
  const char* name;
  std::function<platform::HRESULT(anim::transition_library&, std::shared_ptr<anim::transition>&)> make;
};

void PrintTo(const refused_case& c, std::ostream* out) { *out << c.name; }

// Each row has one bad argument, except the pair of ratios: 0.6 and 0.6 are fine alone but would
// need 1.2 of the duration. A duration of zero is missing on purpose, since shape_cases shows it
// accepted as a jump.
const refused_case refused_cases[] = {
    {"negative_duration", [](auto& l, auto& t) { return l.create_linear_transition(-1, 0, t); }},
    {"final_value_not_a_number", [](auto& l, auto& t) { return l.create_linear_transition(1, std::nan(""), t); }},
    {"endless_duration", [](auto& l, auto& t) { return l.create_linear_transition(INFINITY, 0, t); }},
    {"instant_to_infinity", [](auto& l, auto& t) { return l.create_instantaneous_transition(INFINITY, t); }},
    {"ratio_above_one", [](auto& l, auto& t) { return l.create_accelerate_decelerate_transition(1, 0, 1.5, 0, t); }},
    {"negative_ratio", [](auto& l, auto& t) { return l.create_accelerate_decelerate_transition(1, 0, -0.1, 0, t); }},
    {"ratios_adding_up_to_more_than_one",
     [](auto& l, auto& t) { return l.create_accelerate_decelerate_transition(1, 0, 0.6, 0.6, t); }},
    {"no_acceleration", [](auto& l, auto& t) { return l.create_parabolic_transition_from_acceleration(1, 0, 0, t); }},
    {"negative_acceleration",
     [](auto& l, auto& t) { return l.create_parabolic_transition_from_acceleration(1, 0, -5, t); }},
    {"final_velocity_not_a_number",
     [](auto& l, auto& t) { return l.create_parabolic_transition_from_acceleration(1, std::nan(""), 5, t); }},
};

class refused : public manager, public ::testing::WithParamInterface<refused_case> {};

TEST_P(refused, transitions_that_would_compute_no_number) {
  std::shared_ptr<anim::transition> t;
  EXPECT_EQ(GetParam().make(*library_, t), E_INVALIDARG);
  // On refusal the caller's pointer stays empty, so no half-made transition gets out.
  EXPECT_EQ(t, nullptr);
}

INSTANTIATE_TEST_SUITE_P(animation, refused, ::testing::ValuesIn(refused_cases),
                         [](const ::testing::TestParamInfo<refused_case>& info) { return info.param.name; });

// Frames fall on multiples of the interval. The manual clock starts at 1.005, between the
// boundaries 1.00 and 1.02, and calls the timer from within set and advance, so a test sees the
// effect as soon as the call returns.
class timer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(anim::create_timer(clock_, interval, timer_), S_OK); }

  static constexpr double interval = 0.02;
  std::shared_ptr<anim::manual_clock> clock_ = std::make_shared<anim::manual_clock>(1.005);
  std::shared_ptr<anim::timer> timer_;
};

TEST_F(timer, tells_the_clocks_time) {
  double now = 0;
  ASSERT_EQ(timer_->get_time(now), S_OK);
  EXPECT_DOUBLE_EQ(now, 1.005);
  clock_->advance(0.5);
  clock_->set(0.2);  // never back
  ASSERT_EQ(timer_->get_time(now), S_OK);
  EXPECT_DOUBLE_EQ(now, 1.505);
  EXPECT_DOUBLE_EQ(timer_->frame_interval(), interval);
}

// Two requests before a boundary share one answer. From 1.005 the next boundary is 51 * 0.02 =
// 1.02: nothing happens at 1.019, and setting the clock to 1.03 delivers one frame that carries
// the boundary's time, not the clock's.
TEST_F(timer, answers_a_frame_request_once_at_the_next_frame_boundary) {
  std::vector<double> frames;
  timer_->set_frame_handler([&](double time) { frames.push_back(time); });
  EXPECT_EQ(timer_->request_frame(), S_OK);
  EXPECT_EQ(timer_->request_frame(), platform::S_FALSE);  // one answer for both
  clock_->set(1.019);
  EXPECT_TRUE(frames.empty());
  EXPECT_FALSE(timer_->frame_event().try_wait());
  clock_->set(1.03);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NEAR(frames[0], 1.02, 1e-9);
  // A successful wait uses up the signal, so the second try finds nothing.
  EXPECT_TRUE(timer_->frame_event().try_wait());
  EXPECT_FALSE(timer_->frame_event().try_wait());
  // A whole second passes without another frame, because each one must be asked for. The clock is
  // then at 2.03, and the next request is answered on crossing 2.04.
  clock_->advance(1);
  EXPECT_EQ(frames.size(), 1u);

  EXPECT_EQ(timer_->request_frame(), S_OK);
  clock_->advance(interval);
  EXPECT_EQ(frames.size(), 2u);
}

TEST_F(timer, a_timer_that_is_gone_answers_no_more) {
  int frames = 0;
  timer_->set_frame_handler([&](double) { ++frames; });
  timer_->request_frame();
  // The clock lives on in the fixture with a request pending, so it must not call into the timer
  // destroyed here.
  timer_.reset();
  clock_->advance(1);
  EXPECT_EQ(frames, 0);
}

TEST_F(timer, refuses_a_clock_or_interval_it_cannot_pace_by) {
  std::shared_ptr<anim::timer> other;
  EXPECT_EQ(anim::create_timer(nullptr, interval, other), platform::E_POINTER);
  // Zero and NaN yield no row of boundaries to wait for, so both are refused when the timer is
  // created.
  EXPECT_EQ(anim::create_timer(clock_, 0, other), E_INVALIDARG);
  EXPECT_EQ(anim::create_timer(clock_, std::nan(""), other), E_INVALIDARG);
}

// A pane's paint loop: each frame updates the manager at the frame's time and asks
// for the next frame while the manager is busy.
TEST_F(timer, drives_a_paint_loop_until_the_animation_ends) {
  std::shared_ptr<anim::manager> manager;
  std::shared_ptr<anim::transition_library> library;
  ASSERT_EQ(anim::create_manager(manager), S_OK);
  ASSERT_EQ(anim::create_transition_library(library), S_OK);
  std::shared_ptr<anim::variable> opacity;
  ASSERT_EQ(manager->create_animation_variable(0, opacity), S_OK);
  std::shared_ptr<anim::transition> fade;
  ASSERT_EQ(library->create_linear_transition(0.5, 1, fade), S_OK);
  std::shared_ptr<anim::storyboard> board;
  ASSERT_EQ(manager->create_storyboard(board), S_OK);
  ASSERT_EQ(board->add_transition(opacity, fade), S_OK);
  double now = 0;
  // The start is taken from the timer, so that the storyboard and the frames count on the same
  // time line.
  ASSERT_EQ(timer_->get_time(now), S_OK);
  ASSERT_EQ(board->schedule(now), S_OK);

  std::vector<double> seen;
  // The handler reads the clock itself and ignores its argument. It asks for the next frame from
  // inside the current one, so a request made during delivery must count as new. When the manager
  // turns idle no request follows, and the loop stops by itself.
  timer_->set_frame_handler([&](double) {
    double time = 0, value = 0;
    timer_->get_time(time);
    manager->update(time);
    opacity->get_value(value);
    seen.push_back(value);
    anim::manager_status status;
    manager->get_status(status);
    if (status == anim::manager_status::busy) timer_->request_frame();
  });
  timer_->request_frame();
  // A hundred steps cover two seconds, four times the length of the fade, so a loop that failed to
  // stop would show up as too many frames.
  for (int i = 0; i < 100; ++i) clock_->advance(interval);

  // The fade takes 0.5 / 0.02 = 25 frames; the room up to 27 allows for rounding at its end.
  ASSERT_GE(seen.size(), 25u);
  EXPECT_LE(seen.size(), 27u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_DOUBLE_EQ(seen.back(), 1);
}

TEST(steady_clock, runs_forwards_and_calls_back_when_a_frame_is_due) {
  auto clock = anim::steady_clock();
  const double a = clock->now();
  const double b = clock->now();
  EXPECT_LE(a, b);
  std::shared_ptr<anim::timer> timer;
  ASSERT_EQ(anim::create_timer(timer), S_OK);
  ASSERT_EQ(timer->request_frame(), S_OK);
  // No handler is set, so the event alone must report the frame. The time limit turns a frame that
  // never comes into a failure instead of a hang.
  EXPECT_EQ(timer->frame_event().wait(10000), platform::WAIT_OBJECT_0);
  double now = 0;
  ASSERT_EQ(timer->get_time(now), S_OK);
  // The comparison relies on the default timer reading the same time line as steady_clock.
  EXPECT_GE(now, b);
}

}  // namespace
}  // namespace animation_test
