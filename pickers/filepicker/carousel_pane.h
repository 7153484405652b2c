#pragma once
// The carousel: the strip under the file picker's toolbar in which the customer
// walks through the picture sources the search found. The current level's folders
// stand as square thumbnails on an elliptical orbit that spins under a finger, the
// mouse wheel and the arrow keys; near thumbnails stand larger and in front of far
// ones. Tapping a folder opens it: its sub-folders take the orbit, the media pane
// shows its pictures, and the folder joins a history trail whose newest entry sits
// as a small thumbnail in the top left corner. That thumbnail, Back and Backspace go
// one level up; Home returns to the sources.
//
// The pane draws with Direct2D and animates its orbit, angle, scale and opacity on
// the shared animation manager: a new level grows out of the orbit's centre and
// fades in, while older levels widen into faint large ellipses. Pictures come from
// the pane's background loader; the history thumbnails fetch their own. Everything
// here runs on the window's thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "pickers/filepicker/animation.h"
#include "pickers/filepicker/async_loader.h"
#include "pickers/filepicker/layout.h"
#include "pickers/filepicker/thumbnail.h"
#include "pickers/filepicker/toolbar_pane.h"
#include "pickers/ui/pane.h"
#include "shell/model/item.h"

namespace ozn::i18n {
class Localization;
}

namespace ozn::filepicker {

class MediaPane;

// One opened folder of the history trail.
class CarouselHistoryItem : public Disposable {
 public:
  std::shared_ptr<CarouselThumbnail> thumbnail;
  std::shared_ptr<CarouselThumbnailAnimation> thumbnailAnimation;
  std::shared_ptr<OrbitAnimation> orbit;

 protected:
  void onDispose() override;
};

class CarouselPane : public FilepickerLayoutChild,
                     public AsyncMemoryManagerClient,
                     public ui::Direct2DPane,
                     public NavigationState,
                     public std::enable_shared_from_this<CarouselPane> {
 public:
  static constexpr float kCell = 136;
  static constexpr float kHistoryEdge = 100;
  static constexpr std::uint32_t kOpenTimer = 4;

  struct DragSample {
    ui::PointF point;
    double time = 0;
  };

  explicit CarouselPane(std::shared_ptr<i18n::Localization> localization);

  void setLayout(std::shared_ptr<FilepickerLayout> next) override { layout = std::move(next); }
  // The thumbnails' edge in dips; E_POINTER without an output.
  HRESULT cellSize(std::int32_t& size) override;

  // Makes the loader and registers the pane as its memory client.
  HRESULT initializeLoader();
  HRESULT createIndependentResources();
  HRESULT createDeviceResources();
  void discardDeviceResources();

  // Navigation.
  HRESULT showResults();
  HRESULT openFolder(const std::shared_ptr<shell::model::Item>& item, bool asRoot);
  HRESULT pushHistory(const std::shared_ptr<CarouselThumbnail>& thumbnail);
  HRESULT goBack();
  HRESULT goHome();
  HRESULT spin(double velocity);
  void clearThumbnails();
  void resetHot();
  // The window to the bottom of its siblings and invalidated without erasing.
  void requestFrame();

  // Geometry and animation.
  d2d::ellipse orbitEllipse() const { return orbitEllipse(targetSize(), thumbnails.size()); }
  d2d::ellipse historyEllipse() const { return historyEllipse(targetSize()); }
  // The orbit of n thumbnails on a target of `size` dips, the history's ellipse, and
  // the pane's height in pixels for that orbit.
  static d2d::ellipse orbitEllipse(d2d::size_f size, std::size_t n);
  static d2d::ellipse historyEllipse(d2d::size_f size);
  static int paneHeight(const d2d::ellipse& orbit, std::size_t n, float dpiX);
  // The start angle of the orbit for n thumbnails.
  static double startAngle(std::size_t n);
  HRESULT placeOrbit();
  HRESULT animateEntry(bool resized);
  HRESULT animateReturn();
  void drawHistory();
  void drawCarousel();

  // What the toolbar reads: the history's depth and the number of sources.
  std::size_t historySize() const override { return history.size(); }
  std::size_t resultCount() const override { return results ? results->items.size() : 0; }

  HRESULT onCreate(ui::Window* created) override;
  HRESULT onPaint() override;
  HRESULT onSize(int width, int height) override;
  HRESULT onLButtonDown(ui::PointF point) override;
  HRESULT onLButtonUp(ui::PointF point) override;
  HRESULT onMouseMove(ui::PointF point) override;
  HRESULT onMouseWheel(ui::PointF point, ui::WPARAM delta, ui::WPARAM keys) override;
  HRESULT onKeyDown(ui::UINT key) override;
  HRESULT onCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
  HRESULT onTimer(ui::WPARAM timerId, ui::LPARAM lParam) override;

  // The render target's size in dips (the window's before there is one).
  d2d::size_f targetSize() const;

  std::shared_ptr<i18n::Localization> localization;
  std::shared_ptr<AnimationContext> animationContext;
  std::shared_ptr<RenderingParams> renderingParams;
  std::shared_ptr<AsyncLoaderManager> loaderManager;
  int dragDirection = 0;
  ui::PointF pressPoint;
  std::deque<DragSample> dragSamples;
  std::shared_ptr<OrbitAnimation> orbitAnimation;
  std::shared_ptr<CarouselAnimation> carouselAnimation;
  std::shared_ptr<FilepickerLayout> layout;
  ui::WindowPtr window;
  std::shared_ptr<shell::model::Collection> results;
  std::vector<std::shared_ptr<CarouselThumbnail>> thumbnails;
  std::vector<std::shared_ptr<CarouselHistoryItem>> history;
  std::shared_ptr<MediaPane> mediaPane;
  std::shared_ptr<d2d::factory> d2dFactory;
  std::shared_ptr<dwrite::factory> dwriteFactory;
  std::shared_ptr<dwrite::text_format> textFormat;
  std::shared_ptr<d2d::hwnd_render_target> renderTarget;
  std::shared_ptr<d2d::bitmap> placeholder;
  std::shared_ptr<d2d::radial_gradient_brush> orbitBrush;
  std::shared_ptr<d2d::linear_gradient_brush> backgroundBrush;
  std::shared_ptr<d2d::solid_color_brush> shadowBrush;
  bool painting = false;
  bool dragInverted = false;
  float dragDelta = 0;
  bool entryAnimating = false;

 protected:
  void onDispose() override;

 private:
  // A thumbnail of a child item, prepared for the orbit or the history.
  std::shared_ptr<CarouselThumbnail> makeThumbnail(const std::shared_ptr<shell::model::Item>& item);
  // The folders of an item on the orbit, registered with the loader.
  HRESULT buildThumbnails(const std::shared_ptr<shell::model::Item>& folder);
  // Back's and Home's return animation, from the history ellipse.
  HRESULT returnAnimation();
  void emptyMediaPane();
  double now() const;
};

}  // namespace ozn::filepicker
