#pragma once
// The animations of the Direct2D panes, all on one process-wide animation manager
// (AnimationContext): the media grid's layout animations (FlyerAnimation, a new
// folder's thumbnails flying in along arcs while the old ones fly out;
// MoverAnimation, thumbnails gliding to their new cells after a resize), its
// scroll (PanAnimation), and the carousel's variables (OrbitAnimation,
// CarouselThumbnailAnimation, CarouselAnimation).
//
// Storyboards are scheduled at the timer's time; a pane that animates feeds the
// timer's time to the manager on every frame (AnimationContext::update), reads its
// variables while drawing and asks for the next frame until the manager is idle.
// Frames are paced by the timer: requestFrame posts command::redraw to the
// window at the next frame boundary. Everything here runs on the pane's thread.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "pickers/filepicker/thumbnail.h"
#include "platform/animation/animation.h"

namespace ozn::filepicker {

namespace anim = platform::animation;

class AnimationContext {
 public:
  static std::shared_ptr<AnimationContext> instance();
  // The clock the timer is made on (tests and replays drive a manual one); to be
  // called before the context is first used.
  static void useClock(std::shared_ptr<anim::clock> clock);

  // Makes the manager, the timer and the transition library while the last attempt
  // failed; the remembered result.
  HRESULT ensure();
  // The timer's time fed to the manager.
  HRESULT update();
  // command::redraw posted to the window at the next frame.
  HRESULT requestFrame(platform::ui::HWND window);
  double now() const;

  std::mutex mutex;
  HRESULT result = static_cast<HRESULT>(0x8000000Au);  // E_PENDING
  std::shared_ptr<anim::manager> manager;
  std::shared_ptr<anim::timer> timer;
  std::shared_ptr<anim::transition_library> library;

 private:
  std::mutex framesMutex_;
  std::vector<platform::ui::HWND> framesWanted_;
};

struct ThumbnailCell {
  std::shared_ptr<Thumbnail> thumbnail;
  d2d::rect_f rect;
};
using Cells = std::vector<std::shared_ptr<ThumbnailCell>>;

struct AnimatedThumbnailCell {
  std::shared_ptr<ThumbnailCell> cell;
  d2d::point_2f from;
  d2d::point_2f to;
  bool incoming = false;
};
using AnimatedCells = std::vector<std::shared_ptr<AnimatedThumbnailCell>>;

struct FlyerAnimationVar {
  std::shared_ptr<d2d::path_geometry> path;
  std::shared_ptr<anim::variable> distance;
};

struct LineAnimationVar {
  std::shared_ptr<anim::variable> x;
  std::shared_ptr<anim::variable> y;
};

// The centre of a rectangle.
d2d::point_2f centre(const d2d::rect_f& r);

class MediaPaneAnimation {
 public:
  virtual ~MediaPaneAnimation() = default;
  virtual HRESULT prepare(const Cells& before, const Cells& after, d2d::size_f viewSize) = 0;
  virtual HRESULT position(const std::shared_ptr<Thumbnail>& thumbnail, d2d::point_2f* out) = 0;
  virtual HRESULT cells(AnimatedCells& out) = 0;
  virtual HRESULT start() = 0;

 protected:
  HRESULT bindContext();

  std::shared_ptr<AnimationContext> context;
  std::shared_ptr<anim::manager> manager;
  std::shared_ptr<anim::timer> timer;
  std::shared_ptr<anim::transition_library> library;
};

class FlyerAnimation final : public MediaPaneAnimation {
 public:
  HRESULT prepare(const Cells& before, const Cells& after, d2d::size_f viewSize) override;
  HRESULT position(const std::shared_ptr<Thumbnail>& thumbnail, d2d::point_2f* out) override;
  HRESULT cells(AnimatedCells& out) override;
  HRESULT start() override;

  std::shared_ptr<d2d::factory> factory;
  std::map<std::shared_ptr<Thumbnail>, FlyerAnimationVar> vars;
  AnimatedCells animatedCells;
};

class LineAnimation : public MediaPaneAnimation {
 public:
  HRESULT position(const std::shared_ptr<Thumbnail>& thumbnail, d2d::point_2f* out) override;
  HRESULT cells(AnimatedCells& out) override;

  std::map<std::shared_ptr<Thumbnail>, LineAnimationVar> vars;
  AnimatedCells animatedCells;
};

class MoverAnimation final : public LineAnimation {
 public:
  static constexpr double kDuration = 0.15;
  HRESULT prepare(const Cells& before, const Cells& after, d2d::size_f viewSize) override;
  HRESULT start() override;
};

// The grid's scroll: one variable from `from` to `to`, speeding up and slowing down.
class PanAnimation {
 public:
  HRESULT animate(double from, double to, double duration);
  double value() const;

  std::shared_ptr<AnimationContext> context;
  std::shared_ptr<anim::manager> manager;
  std::shared_ptr<anim::variable> variable;
};

// The carousel's orbit: an ellipse (centre and radii) and an opacity.
class OrbitAnimation {
 public:
  OrbitAnimation(double centreX, double centreY, double radiusX, double radiusY);
  HRESULT createVariables();
  HRESULT animateTo(const d2d::ellipse& ellipse, double opacity, double duration);

  std::shared_ptr<AnimationContext> context;
  std::shared_ptr<anim::manager> manager;
  double initial[4];
  std::shared_ptr<anim::variable> centreX, centreY, radiusX, radiusY, opacity;
};

// One carousel thumbnail: its position and a third value.
class CarouselThumbnailAnimation {
 public:
  CarouselThumbnailAnimation(float x, float y, double value);
  HRESULT createVariables();
  HRESULT animateTo(d2d::point_2f point, double value, double duration);

  std::shared_ptr<AnimationContext> context;
  std::shared_ptr<anim::manager> manager;
  float initialX, initialY;
  double initialValue;
  std::shared_ptr<anim::variable> x, y, value;
};

// The whole carousel: angle, scale and opacity.
class CarouselAnimation {
 public:
  HRESULT createVariables();
  HRESULT setAngle(double value, double duration);
  HRESULT setScale(double value, double duration);
  HRESULT setOpacity(double value, double duration);

  std::shared_ptr<AnimationContext> context;
  std::shared_ptr<anim::manager> manager;
  std::shared_ptr<anim::timer> timer;
  std::shared_ptr<anim::transition_library> library;
  std::shared_ptr<anim::variable> angle, scale, opacity;
};

// A variable's value, 0 when it has none.
double valueOf(const std::shared_ptr<anim::variable>& variable);

}  // namespace ozn::filepicker
