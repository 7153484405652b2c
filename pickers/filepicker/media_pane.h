#pragma once
// The media grid: the lower, largest pane of the file picker, a Direct2D grid of
// the pictures and documents of the folder chosen in the carousel. Thumbnails are
// placed column by column and the grid scrolls horizontally (drag, touch pan,
// wheel, arrow buttons, arrow and browser keys); it zooms (pinch, Ctrl+wheel,
// plus and minus keys, the toolbar's zoom commands) between cells of 48 and 256
// dips, and a tap on a thumbnail selects or deselects it. A new folder's
// thumbnails fly in along arcs; after a resize they glide to their new cells.
// Pictures come from the pane's background loader within its memory budget; until
// then the placeholder picture is drawn.
//
// A folder is listed on a thread of its own (pickers/filepicker/folder_listing.h):
// its thumbnails fly in once a screenful of them is there (or the listing has
// ended, or a tenth of a second has passed), and the rest join the grid in batches
// as they come, while the window goes on drawing and answering.
//
// The pane and its grid run on the window's thread; the loader thread touches only
// the thumbnails' shown bitmaps and posts command::redraw, the listing thread only
// posts command::itemsListed.

#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "pickers/filepicker/animation.h"
#include "pickers/filepicker/async_loader.h"
#include "pickers/filepicker/folder_listing.h"
#include "pickers/filepicker/layout.h"
#include "pickers/filepicker/thumbnail.h"
#include "pickers/ui/pane.h"
#include "shell/model/item.h"

namespace ozn {
struct Context;
}

namespace ozn::filepicker {

using ui::DWORD;
using ui::LPARAM;
using ui::UINT;
using ui::WPARAM;

// The grid's geometry, in dips.
class ThumbnailLayoutManager {
 public:
  static constexpr float kMinCell = 48;
  static constexpr float kMaxCell = 256;

  void update();
  void scrollBy(float dx);
  void placeCells(const std::vector<std::shared_ptr<MediaThumbnail>>& thumbnails);
  void setViewSize(d2d::size_f size);

  std::shared_ptr<AsyncLoaderManager> loaderManager;
  float viewWidth = 0, viewHeight = 0;
  float firstColumnX = 0, topY = 0;
  std::int32_t count = 0;
  std::int32_t rows = 1, columns = 1;
  std::int32_t first = 0, last = 0;
  float cellSize = 128, captionHeight = 0;
  float margin = 0, pitchX = 0, pitchY = 0;
  float sideMargin = 0;
  float scroll = 0, maxScroll = 0, minScroll = 0;
  std::optional<std::int32_t> lastFirst;
  std::optional<std::uint32_t> lastPageCount;
};

class MediaPane : public FilepickerLayoutChild,
                  public AsyncMemoryManagerClient,
                  public ui::Direct2DPane,
                  public std::enable_shared_from_this<MediaPane> {
 public:
  enum LayoutAnimationKind : std::int32_t { Flyer = 0, Mover = 1 };
  // The names the frame shows: pictures and documents of these endings.
  static constexpr wchar_t kNameFilter[] = L"^(.+)(\\.png|jpg|jpeg|pdf)$";
  static constexpr float kFadeWidth = 96;
  // The grid's first and last columns stand clear of the edge fades and arrows.
  static constexpr float kSideMargin = 96;
  static constexpr float kInitialZoom = 1.3f;
  static constexpr double kPanDuration = 0.25;
  // The listing: how many items one batch adds at most, and the timer after which
  // a folder shows what it has listed so far.
  static constexpr std::size_t kBatchLimit = 2048;
  static constexpr std::uintptr_t kListingTimer = 1;
  static constexpr ui::UINT kListingTimerMs = 100;

  explicit MediaPane(std::shared_ptr<Context> context);

  void setLayout(std::shared_ptr<FilepickerLayout> next) override { layout = std::move(next); }
  HRESULT cellSize(std::int32_t& size) override;

  // What the frame does once the pane's window is there: the resources that need
  // no render target, the loader, the side margins, the name filter, the first
  // zoom and the window's gestures (a one-finger horizontal pan, and zoom).
  HRESULT setUp();
  HRESULT createIndependentResources();
  // The file names shown, as an ECMAScript expression matched against the whole name.
  void setNameFilter(const std::wstring& pattern);
  bool acceptsName(const std::u16string& fileName) const;
  // Shows a folder's pictures and documents: starts their listing and returns.
  HRESULT setItems(const std::shared_ptr<shell::model::Item>& folder);
  // Empties the grid (the listing stops, the thumbnails go) and asks for a redraw.
  void clear();
  // No more items of the folder are wanted (the picker is answering); what is
  // there stays.
  void stopListing();
  // The folder's listing has ended and all of it is in the grid.
  bool listingDone() const { return !listing || listing->ended(); }
  void zoom(float factor);
  HRESULT startPan(float distance);
  void pan(ui::PointF point, DWORD stage);
  // Puts the window at the bottom of its siblings and invalidates it.
  void redraw();
  bool leftArrowShown() const;
  bool rightArrowShown() const;

  HRESULT onLButtonDown(ui::PointF point) override;
  HRESULT onLButtonUp(ui::PointF point) override;
  HRESULT onLButtonDblClk(ui::PointF point) override;
  HRESULT onMouseMove(ui::PointF point) override;
  HRESULT onMouseWheel(ui::PointF point, WPARAM delta, WPARAM keys) override;
  HRESULT onPaint() override;
  HRESULT onSize(int width, int height) override;
  HRESULT onCreate(ui::Window* window) override;
  HRESULT onKeyDown(UINT key) override;
  HRESULT onAppCommand(int command, int device, int keys) override;
  HRESULT onGesturePan(ui::PointF point, DWORD flags) override;
  HRESULT onGestureZoom(float factor) override;
  HRESULT onCommand(WPARAM wParam, LPARAM lParam) override;
  HRESULT onTimer(WPARAM timerId, LPARAM lParam) override;

  std::shared_ptr<Context> context;
  std::shared_ptr<AnimationContext> animationContext;
  std::shared_ptr<AsyncLoaderManager> loaderManager;
  ThumbnailLayoutManager grid;
  ui::WindowPtr window;
  std::shared_ptr<shell::model::Collection> results;
  d2d::rect_f leftArrowRect, rightArrowRect;
  bool leftArrowHot = false, rightArrowHot = false;
  bool layoutAnimating = false, panAnimating = false, folderJustShown = false;
  float lastX = 0;
  std::shared_ptr<FilepickerLayout> layout;
  std::shared_ptr<d2d::factory> d2dFactory;
  std::shared_ptr<dwrite::factory> dwriteFactory;
  std::shared_ptr<d2d::hwnd_render_target> renderTarget;
  std::shared_ptr<d2d::linear_gradient_brush> backgroundBrush, leftFadeBrush, rightFadeBrush;
  std::shared_ptr<d2d::solid_color_brush> shadowBrush;
  std::shared_ptr<d2d::bitmap> arrowBitmap, placeholderBitmap;
  std::shared_ptr<RenderingParams> renderingParams;
  std::shared_ptr<dwrite::text_format> textFormat;
  std::shared_ptr<dwrite::text_layout> captionPrototype;
  std::vector<std::shared_ptr<MediaThumbnail>> thumbnails;
  std::shared_ptr<PanAnimation> panAnimation;
  std::shared_ptr<MediaPaneAnimation> layoutAnimation;
  LayoutAnimationKind layoutAnimationKind = Flyer;
  d2d::size_f animatedSize;
  d2d::size_f previousSize;
  std::wregex nameFilter;
  std::unique_ptr<FolderListing> listing;
  std::uint32_t listingNumber = 0;  // the lParam of the current listing's notifications
  bool listingShown = true;         // the current listing's first items have flown in
  Cells listingBefore;              // the cells the previous folder leaves, until then

 protected:
  void onDispose() override;

 private:
  HRESULT createDeviceResources();
  void discardDeviceResources();
  HRESULT render();
  HRESULT relayoutAnimated(d2d::size_f size);
  Cells captureCells() const;
  HRESULT updateCaptionMetrics();
  void placeArrows();
  void resetScroll();
  // Takes what the listing has for the grid.
  void takeListed();
  // The first items of a folder (maybe none) fly in and the previous ones out.
  void showListed();
  void setSelection(bool selected);
  void postToParent(std::uint32_t command);
  float targetWidth() const;
  bool animationIdle() const;
};

}  // namespace ozn::filepicker
