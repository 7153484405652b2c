/*
 * Moves thumbnails, scroll offsets and the carousel through variables on one shared animation
 * manager. An animation makes its variables, gives them transitions in a storyboard and schedules
 * that at the timer's time; AnimationContext::update then advances the values, which position(),
 * value() and valueOf() read while painting. requestFrame lists a window, and the timer's frame
 * handler posts it a redraw command. The manager, timer and library exist once ensure() has
 * succeeded, so the animations go through it before creating anything. For the flying and gliding
 * animations, prepare() sets the start and end points that start() uses.
 */
#include "pickers/filepicker/animation.h"

#include <cmath>
#include <utility>

#include "pickers/filepicker/commands.h"
#include "pickers/ui/direct2d.h"

namespace ozn::filepicker {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_POINTER;
using platform::S_OK;

namespace {

// Guards g_clock alone. ensure() takes it while holding the context's own mutex, so code holding
// this one must not call ensure().
std::mutex g_clockMutex;
std::shared_ptr<anim::clock> g_clock;

using Step = std::pair<std::shared_ptr<anim::variable>, std::shared_ptr<anim::transition>>;

// One storyboard of the steps, scheduled at the timer's time.
HRESULT play(AnimationContext& context, const std::vector<Step>& steps) {
  // Transitions for one variable play in the order they are added, while different variables start
  // together at the storyboard's beginning. PanAnimation needs the first rule, moves along two
  // axes the second.
  std::shared_ptr<anim::storyboard> storyboard;
  HRESULT hr = context.manager->create_storyboard(storyboard);
  if (platform::failed(hr) || !storyboard) return E_INVALIDARG;
  for (const auto& [variable, transition] : steps) {
    hr = storyboard->add_transition(variable, transition);
    if (platform::failed(hr)) return hr;
  }
  double now = 0;
  hr = context.timer->get_time(now);
  if (platform::failed(hr)) return hr;
  return storyboard->schedule(now);
}

// The context, made ready; its failure when it cannot be.
HRESULT readyContext(std::shared_ptr<AnimationContext>& context) {
  if (!context) context = AnimationContext::instance();
  return context->ensure();
}

HRESULT linear(AnimationContext& context, double duration, double value, std::shared_ptr<anim::transition>& out) {
  return context.library->create_linear_transition(duration, value, out);
}

HRESULT makeVariable(AnimationContext& context, double value, std::shared_ptr<anim::variable>& out) {
  return context.manager->create_animation_variable(value, out);
}

}  // namespace

// An absent variable or a failed read counts as 0, so PanAnimation::value() can be called before
// the first animate().
double valueOf(const std::shared_ptr<anim::variable>& variable) {
  double value = 0;
  if (!variable || platform::failed(variable->get_value(value))) return 0;
  return value;
}

d2d::point_2f centre(const d2d::rect_f& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// --- The shared manager ------------------------------------------------------------------

std::shared_ptr<AnimationContext> AnimationContext::instance() {
  static std::shared_ptr<AnimationContext> context = std::make_shared<AnimationContext>();
  return context;
}

// The clock is picked up when ensure() creates the timer. Setting one after ensure() has succeeded
// changes nothing, as the timer is not made again.
void AnimationContext::useClock(std::shared_ptr<anim::clock> clock) {
  std::lock_guard lock(g_clockMutex);
  g_clock = std::move(clock);
}

HRESULT AnimationContext::ensure() {
  std::lock_guard lock(mutex);
  // Success is final, but a stored failure is not: the next call tries the whole chain again, from
  // the manager on.
  if (platform::succeeded(result)) return result;
  std::shared_ptr<anim::clock> clock;
  {
    std::lock_guard guard(g_clockMutex);
    clock = g_clock;
  }
  result = anim::create_manager(manager);
  if (platform::succeeded(result))
    result = clock ? anim::create_timer(clock, 1.0 / 60, timer) : anim::create_timer(timer);
  if (platform::succeeded(result)) result = anim::create_transition_library(library);
  if (platform::succeeded(result)) {
    // A frame request is good for one frame, since the handler empties the list. A pane that is
    // still moving has to call requestFrame again.
    timer->set_frame_handler([this](double) {
      std::vector<platform::ui::HWND> windows;
      {
        // Swapping keeps the lock short: messages are posted outside it, and a request made
        // meanwhile lands in the fresh list for the next frame.
        std::lock_guard guard(framesMutex_);
        windows.swap(framesWanted_);
      }
      for (auto window : windows) platform::ui::post_message(window, platform::ui::WM_COMMAND, command::redraw, 0);
    });
  }
  return result;
}

// Advances the animations of all users of this context at once, since they share one manager, not
// just those of the calling pane.
HRESULT AnimationContext::update() {
  HRESULT hr = ensure();
  if (platform::failed(hr)) return hr;
  double time = 0;
  hr = timer->get_time(time);
  if (platform::failed(hr)) return hr;
  return manager->update(time);
}

HRESULT AnimationContext::requestFrame(platform::ui::HWND window) {
  HRESULT hr = ensure();
  if (platform::failed(hr)) return hr;
  {
    std::lock_guard guard(framesMutex_);
    bool known = false;
    // A window asking several times before the frame arrives is listed once, so it gets one
    // redraw.
    for (auto wanted : framesWanted_) known = known || wanted == window;
    if (!known) framesWanted_.push_back(window);
  }
  // The window is listed first; otherwise a frame firing at once could miss it.
  return timer->request_frame();
}

double AnimationContext::now() const {
  double time = 0;
  if (timer) timer->get_time(time);
  return time;
}

HRESULT MediaPaneAnimation::bindContext() {
  context = AnimationContext::instance();
  // The members are copied only on success. Since start() tests manager, a failed binding is tried
  // again on the next start.
  const HRESULT hr = context->ensure();
  if (platform::failed(hr)) return hr;
  manager = context->manager;
  library = context->library;
  timer = context->timer;
  return S_OK;
}

// --- Flying in and out -----------------------------------------------------------------

HRESULT FlyerAnimation::prepare(const Cells& before, const Cells& after, d2d::size_f viewSize) {
  // In an 800 x 600 view, new cells start at (10, -301), above the top edge, and end at their own
  // centres; old cells leave their centres for (1000, 301), beyond the right edge.
  animatedCells.clear();
  const float w = viewSize.width, h = viewSize.height;
  for (const auto& cell : after)
    animatedCells.push_back(std::make_shared<AnimatedThumbnailCell>(
        AnimatedThumbnailCell{cell, {10, -(h / 2 + 1)}, centre(cell->rect), true}));
  for (const auto& cell : before)
    animatedCells.push_back(std::make_shared<AnimatedThumbnailCell>(
        AnimatedThumbnailCell{cell, centre(cell->rect), {w + 200, h / 2 + 1}, false}));
  return S_OK;
}

HRESULT FlyerAnimation::start() {
  HRESULT hr = S_OK;
  if (!manager) hr = bindContext();
  if (platform::failed(hr)) return hr;
  if (!factory) hr = ui::d2dFactory(factory);
  if (platform::failed(hr)) return hr;
  // The first pass draws an arc per cell; the second measures the arcs and builds their
  // transitions. Scheduling comes last, so a failure on the way leaves nothing moving.
  vars.clear();
  for (const auto& animated : animatedCells) {
    std::shared_ptr<d2d::path_geometry> path;
    hr = factory->create_path_geometry(path);
    if (platform::failed(hr)) return hr;
    std::shared_ptr<d2d::geometry_sink> sink;
    hr = path->open(sink);
    if (platform::failed(hr)) return hr;
    sink->set_fill_mode(d2d::fill_mode::winding);
    sink->begin_figure(animated->from, d2d::figure_begin::filled);
    const d2d::size_f radii = animated->incoming ? d2d::size_f{150, 100} : d2d::size_f{100, 100};
    sink->add_arc({animated->to, radii, 0, d2d::sweep_direction::counter_clockwise, d2d::arc_size::small});
    // The figure stays open because a closed one would add the straight way back to the measured
    // length.
    sink->end_figure(d2d::figure_end::open);
    // The sink must be closed before Direct2D can measure the path or find points on it.
    hr = sink->close();
    if (platform::failed(hr)) return hr;
    vars[animated->cell->thumbnail].path = std::move(path);
  }
  std::vector<Step> steps;
  for (auto& [thumbnail, var] : vars) {
    float length = 0;
    hr = var.path->compute_length(nullptr, 0.25f, length);
    if (platform::failed(hr)) return hr;
    // The animated quantity is the distance travelled along the arc, from 0 to its length;
    // position() turns it back into a point. The bounds keep it on the path.
    hr = makeVariable(*context, 0, var.distance);
    if (platform::failed(hr)) return hr;
    var.distance->set_lower_bound(0);
    var.distance->set_upper_bound(length);
    std::shared_ptr<anim::transition> transition;
    // With the end velocity 0 and the acceleration fixed, the library works out the duration, so
    // longer arcs take longer.
    hr = library->create_parabolic_transition_from_acceleration(length, 0, 8000, transition);
    if (platform::failed(hr)) return hr;
    steps.emplace_back(var.distance, std::move(transition));
  }
  return play(*context, steps);
}

HRESULT FlyerAnimation::position(const std::shared_ptr<Thumbnail>& thumbnail, d2d::point_2f* out) {
  if (!thumbnail || !out) return E_POINTER;
  auto found = vars.find(thumbnail);
  // A thumbnail outside the current animation gives E_FAIL and leaves *out unchanged.
  if (found == vars.end() || !found->second.path) return E_FAIL;
  const auto d = static_cast<float>(valueOf(found->second.distance));
  return found->second.path->compute_point_at_length(d, nullptr, 0.25f, *out, nullptr);
}

HRESULT FlyerAnimation::cells(AnimatedCells& out) {
  out.insert(out.end(), animatedCells.begin(), animatedCells.end());
  return S_OK;
}

// --- Gliding to new cells -----------------------------------------------------------------

HRESULT LineAnimation::position(const std::shared_ptr<Thumbnail>& thumbnail, d2d::point_2f* out) {
  if (!thumbnail || !out) return E_POINTER;
  auto found = vars.find(thumbnail);
  if (found == vars.end()) return E_FAIL;
  *out = {static_cast<float>(valueOf(found->second.x)), static_cast<float>(valueOf(found->second.y))};
  return S_OK;
}

HRESULT LineAnimation::cells(AnimatedCells& out) {
  out.insert(out.end(), animatedCells.begin(), animatedCells.end());
  return S_OK;
}

HRESULT MoverAnimation::prepare(const Cells& before, const Cells& after, d2d::size_f viewSize) {
  animatedCells.clear();
  std::map<Thumbnail*, d2d::rect_f> previous;
  for (const auto& cell : before) previous[cell->thumbnail.get()] = cell->rect;
  for (const auto& cell : after) {
    const d2d::point_2f to = centre(cell->rect);
    // In a view 800 wide, a new thumbnail bound for x 120 starts at 920, and one bound for x -50
    // starts at 800 and not 750, which would be inside the view. Thumbnails found just in before
    // get no entry and do not move.
    auto found = previous.find(cell->thumbnail.get());
    // A thumbnail new to the screen comes in from beyond the right edge.
    const d2d::point_2f from =
        found != previous.end() ? centre(found->second) : d2d::point_2f{std::max(to.x, 0.0f) + viewSize.width, to.y};
    animatedCells.push_back(std::make_shared<AnimatedThumbnailCell>(AnimatedThumbnailCell{cell, from, to, true}));
  }
  return S_OK;
}

HRESULT MoverAnimation::start() {
  vars.clear();
  HRESULT hr = S_OK;
  if (!manager) hr = bindContext();
  if (platform::failed(hr)) return hr;
  std::vector<Step> steps;
  for (const auto& animated : animatedCells) {
    LineAnimationVar var;
    std::shared_ptr<anim::transition> toX, toY;
    if (platform::failed(hr = makeVariable(*context, animated->from.x, var.x)) ||
        platform::failed(hr = makeVariable(*context, animated->from.y, var.y)) ||
        platform::failed(hr = linear(*context, kDuration, animated->to.x, toX)) ||
        platform::failed(hr = linear(*context, kDuration, animated->to.y, toY)))
      return hr;
    // The longer axis is added first, with ties going to x: a move of 300 across and 100 down adds
    // x, then y. Both transitions are linear and last kDuration, so the path is a straight line.
    const bool horizontal =
        std::fabs(animated->to.x - animated->from.x) >= std::fabs(animated->to.y - animated->from.y);
    if (horizontal) {
      steps.emplace_back(var.x, std::move(toX));
      steps.emplace_back(var.y, std::move(toY));
    } else {
      steps.emplace_back(var.y, std::move(toY));
      steps.emplace_back(var.x, std::move(toX));
    }
    vars[animated->cell->thumbnail] = std::move(var);
  }
  return play(*context, steps);
}

// --- Scrolling ------------------------------------------------------------------------

HRESULT PanAnimation::animate(double from, double to, double duration) {
  HRESULT hr = readyContext(context);
  if (platform::failed(hr)) return hr;
  manager = context->manager;
  // The variable is made once and reused, so a new scroll drives the same one that value() reads.
  if (!variable && platform::failed(hr = makeVariable(*context, 0, variable))) return hr;
  std::shared_ptr<anim::transition> jump, glide;
  // The jump sets the start to from, wherever an earlier scroll left the variable, and the glide
  // follows it. The two 0.25 shares are speeding up and slowing down: a duration of 0.4 has 0.1 of
  // each, with 0.2 of steady speed between.
  if (platform::failed(hr = context->library->create_instantaneous_transition(from, jump))) return hr;
  hr = context->library->create_accelerate_decelerate_transition(duration, to, 0.25, 0.25, glide);
  if (platform::failed(hr)) return hr;
  return play(*context, {{variable, jump}, {variable, glide}});
}

double PanAnimation::value() const { return valueOf(variable); }

// --- The carousel's variables -------------------------------------------------------------

OrbitAnimation::OrbitAnimation(double centreX, double centreY, double radiusX, double radiusY)
    : initial{centreX, centreY, radiusX, radiusY} {}

HRESULT OrbitAnimation::createVariables() {
  HRESULT hr = readyContext(context);
  if (platform::failed(hr)) return hr;
  manager = context->manager;
  std::shared_ptr<anim::variable>* slots[] = {&centreX, &centreY, &radiusX, &radiusY};
  for (int i = 0; i < 4; ++i)
    if (platform::failed(hr = makeVariable(*context, initial[i], *slots[i]))) return hr;
  // opacity comes last, so finding it set in animateTo() shows that the other four exist. A
  // failure midway on the first attempt leaves it null, and the next call starts over.
  return makeVariable(*context, 1.0, opacity);
}

HRESULT OrbitAnimation::animateTo(const d2d::ellipse& ellipse, double toOpacity, double duration) {
  HRESULT hr = S_OK;
  if (!opacity && platform::failed(hr = createVariables())) return hr;
  const std::pair<std::shared_ptr<anim::variable>, double> targets[] = {{centreX, ellipse.point.x},
                                                                        {centreY, ellipse.point.y},
                                                                        {radiusX, ellipse.radius_x},
                                                                        {radiusY, ellipse.radius_y},
                                                                        {opacity, toOpacity}};
  std::vector<Step> steps;
  for (const auto& [variable, value] : targets) {
    std::shared_ptr<anim::transition> transition;
    if (platform::failed(hr = linear(*context, duration, value, transition))) return hr;
    steps.emplace_back(variable, std::move(transition));
  }
  return play(*context, steps);
}

CarouselThumbnailAnimation::CarouselThumbnailAnimation(float x, float y, double value)
    : initialX(x), initialY(y), initialValue(value) {}

HRESULT CarouselThumbnailAnimation::createVariables() {
  HRESULT hr = readyContext(context);
  if (platform::failed(hr)) return hr;
  manager = context->manager;
  if (platform::failed(hr = makeVariable(*context, initialX, x)) ||
      platform::failed(hr = makeVariable(*context, initialY, y)))
    return hr;
  // value is made last because animateTo() takes it as the sign of a full set.
  return makeVariable(*context, initialValue, value);
}

HRESULT CarouselThumbnailAnimation::animateTo(d2d::point_2f point, double toValue, double duration) {
  HRESULT hr = S_OK;
  if (!value && platform::failed(hr = createVariables())) return hr;
  std::shared_ptr<anim::transition> toX, toY, toV;
  if (platform::failed(hr = linear(*context, duration, point.x, toX)) ||
      platform::failed(hr = linear(*context, duration, point.y, toY)) ||
      platform::failed(hr = linear(*context, duration, toValue, toV)))
    return hr;
  return play(*context, {{x, toX}, {y, toY}, {value, toV}});
}

HRESULT CarouselAnimation::createVariables() {
  HRESULT hr = readyContext(context);
  if (platform::failed(hr)) return hr;
  manager = context->manager;
  library = context->library;
  timer = context->timer;
  // Whichever setter runs first makes all three, at angle 0, scale 1 and opacity 1. library is
  // stored before them because setAngle() uses it directly.
  if (platform::failed(hr = makeVariable(*context, 0, angle)) ||
      platform::failed(hr = makeVariable(*context, 1, scale)))
    return hr;
  return makeVariable(*context, 1, opacity);
}

HRESULT CarouselAnimation::setAngle(double target, double duration) {
  HRESULT hr = S_OK;
  if (!angle && platform::failed(hr = createVariables())) return hr;
  std::shared_ptr<anim::transition> transition;
  // Shares of 0 and 1 mean no speeding up and slowing down all the way, so a turn starts at its
  // fastest. target is an absolute angle, not one added to the present angle.
  if (platform::failed(hr = library->create_accelerate_decelerate_transition(duration, target, 0, 1, transition)))
    return hr;
  return play(*context, {{angle, transition}});
}

HRESULT CarouselAnimation::setScale(double target, double duration) {
  HRESULT hr = S_OK;
  if (!scale && platform::failed(hr = createVariables())) return hr;
  std::shared_ptr<anim::transition> transition;
  if (platform::failed(hr = linear(*context, duration, target, transition))) return hr;
  // Scale has a storyboard of its own, so it can run alongside a turn or a fade with a different
  // duration.
  return play(*context, {{scale, transition}});
}

HRESULT CarouselAnimation::setOpacity(double target, double duration) {
  HRESULT hr = S_OK;
  if (!opacity && platform::failed(hr = createVariables())) return hr;
  std::shared_ptr<anim::transition> transition;
  if (platform::failed(hr = linear(*context, duration, target, transition))) return hr;
  return play(*context, {{opacity, transition}});
}

}  // namespace ozn::filepicker
