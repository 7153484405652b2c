/*
 * Draws a folder's pictures as a grid that scrolls sideways, and turns mouse, key, wheel and
 * gesture input into scrolling, zooming and selection. setItems() starts a listing on another
 * thread; its notifications come back as window messages, and takeListed() turns the items into
 * thumbnails, hands them to the loader and, the first time, starts the fly-in through
 * showListed(). Input changes the scroll or the cell size, placeCells() gives the cells in view
 * their rectangles, and redraw() asks for a paint, in which onPaint() advances a running animation
 * and render() draws.
 */
#include "pickers/filepicker/media_pane.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "pickers/filepicker/commands.h"
#include "pickers/ui/direct2d.h"
#include "pickers/ui/resources.h"
#include "platform/ui/gesture.h"
#include "platform/unicode.h"
#include "shell/util/image_loaders.h"

namespace ozn::filepicker {

namespace pui = platform::ui;
using platform::E_FAIL;
using platform::E_ILLEGAL_METHOD_CALL;
using platform::E_INVALIDARG;
using platform::E_POINTER;
using platform::S_OK;

namespace {

constexpr float kArrowSize = 96;
constexpr float kArrowInset = 4;
// The two steps are not exact inverses: a cell of 100 zoomed in and out again ends at 100 * 1.1 *
// 0.9 = 99.
constexpr float kZoomIn = 1.1f;
constexpr float kZoomOut = 0.9f;

// Runs the work under the loader's mutex if there is one. Without a manager or a mutex the work
// still runs, so callers can rely on its effect either way.
template <class Work>
void withLoaderLockOf(const std::shared_ptr<AsyncLoaderManager>& manager, Work&& work) {
  if (manager && manager->mutex) {
    Lock lock(*manager->mutex);
    work();
  } else {
    work();
  }
}

bool inside(const d2d::rect_f& r, ui::PointF p) {
  return r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom;
}

}  // namespace

// --- Grid geometry ---------------------------------------------------------------------

void ThumbnailLayoutManager::update() {
  // Cells fill column by column, so item i stands in column i / rows. With a cell of 100 and a
  // caption of 25 the pitches are 140 down and 115 across; a view 500 high holds 3 rows, and 10
  // items need (10 + 2) / 3 = 4 columns.
  margin = 0.15f * cellSize;
  pitchY = margin + captionHeight + cellSize;
  rows = std::max(1, static_cast<std::int32_t>(viewHeight / pitchY));
  pitchX = margin + cellSize;
  columns = (count + rows - 1) / rows;
  const float contentWidth = static_cast<float>(columns) * pitchX - margin;
  const float m = sideMargin;
  // A grid narrower than the view is centred and cannot scroll, as both limits are equal. Four
  // columns at pitch 115 are 445 wide: a view of 800 with side margins of 40 puts them at 177.5,
  // while a view of 400 lets the scroll run from 40 down to 400 - 445 - 40 = -85.
  if (viewWidth > 2 * m + contentWidth) {
    maxScroll = minScroll = viewWidth / 2 - contentWidth / 2;
  } else {
    maxScroll = m;
    minScroll = std::min(m, viewWidth - contentWidth - m);
  }
  // Brings the old scroll into the new limits and recomputes the first cell in view for the new
  // pitch and row count.
  scrollBy(0);
  // About how many cells a view holds: 800 / 115 * 3 gives 20. The loader hears of it when the
  // number changes.
  const auto pageCount = static_cast<std::uint32_t>(viewWidth / pitchX * static_cast<float>(rows));
  if (pageCount != lastPageCount) {
    if (loaderManager) loaderManager->setPageCount(pageCount);
    lastPageCount = pageCount;
  }
}

// Moves the grid by dx, with negative values leading to later pictures, and keeps the scroll
// within its limits. It does not touch the thumbnails' rectangles, so placeCells() has to follow
// before they are drawn or hit-tested.
void ThumbnailLayoutManager::scrollBy(float dx) {
  scroll += dx;
  if (scroll > maxScroll)
    scroll = maxScroll;
  else if (scroll < minScroll)
    scroll = minScroll;
  if (maxScroll == minScroll) {
    first = 0;
  } else {
    // Whole columns scrolled past, times the rows, so first is a multiple of rows and begins a
    // column. With a pitch of 115, 3 rows, maxScroll 40 and scroll -85, 125 / 115 gives one column
    // and first is 3. The pitch is at least 1 to keep the division defined.
    const auto pitch = std::max(1, static_cast<std::int32_t>(pitchX));
    first = (static_cast<std::int32_t>(std::fabs(scroll - maxScroll)) / pitch) * rows;
  }
  firstColumnX = static_cast<float>(first / rows) * pitchX + scroll;
  topY = 0.05f * cellSize;
  if (first != lastFirst) {
    if (loaderManager) loaderManager->setFirst(first);
    lastFirst = first;
  }
}

// Gives rectangles to the cells from first up to the right edge of the view and sets last to one
// past them. Cells outside that range keep whatever rectangle they had, so drawing and hit tests
// must stay within first and last.
void ThumbnailLayoutManager::placeCells(const std::vector<std::shared_ptr<MediaThumbnail>>& thumbnails) {
  float x = firstColumnX, y = topY;
  std::int32_t i = first;
  const auto n = static_cast<std::int32_t>(thumbnails.size());
  // A first column beyond the right edge leaves an empty range.
  if (viewWidth <= x) {
    last = first;
    return;
  }
  while (i < n) {
    for (std::int32_t row = 0; row < rows && i < n; ++row, ++i) {
      thumbnails[i]->rect = {x, y, x + cellSize, y + cellSize};
      y += pitchY;
    }
    x += pitchX;
    y = topY;
    if (x >= viewWidth) break;
  }
  last = std::min(i, n);
}

// Recomputes the geometry but leaves the thumbnails where they are; the caller places them.
void ThumbnailLayoutManager::setViewSize(d2d::size_f size) {
  viewWidth = size.width;
  viewHeight = size.height;
  update();
}

// --- The pane ----------------------------------------------------------------------------

MediaPane::MediaPane(std::shared_ptr<Context> context)
    : context(std::move(context)),
      animationContext(AnimationContext::instance()),
      loaderManager(std::make_shared<AsyncLoaderManager>()),
      renderingParams(std::make_shared<RenderingParams>()),
      nameFilter(kNameFilter, std::regex::ECMAScript | std::regex::icase) {
  // Through this shared loader the grid reports its first cell and page size as it scrolls and
  // resizes.
  grid.loaderManager = loaderManager;
}

// Needs the pane to be owned by a shared_ptr already, because of shared_from_this(), so it cannot
// be called from the constructor. The first zoom comes after the resources, since it measures
// captions with the prototype layout made there.
HRESULT MediaPane::setUp() {
  HRESULT hr = createIndependentResources();
  if (platform::succeeded(hr)) hr = loaderManager->initialize(shared_from_this());
  if (platform::succeeded(hr)) {
    grid.sideMargin = kSideMargin;
    setNameFilter(kNameFilter);
    zoom(kInitialZoom);
  }
  // The window comes from onCreate(). In the pan entry the first set of flags is wanted and the
  // second blocked, so one finger pans sideways but not up and down.
  if (window) {
    const pui::GESTURECONFIG gestures[] = {{pui::GID_PAN, pui::GC_PAN_WITH_SINGLE_FINGER_HORIZONTALLY,
                                            pui::GC_PAN_WITH_SINGLE_FINGER_VERTICALLY | pui::GC_PAN_WITH_GUTTER},
                                           {pui::GID_ZOOM, pui::GC_ZOOM, 0}};
    pui::set_gesture_config(window->handle(), gestures);
  }
  return hr;
}

HRESULT MediaPane::cellSize(std::int32_t& size) {
  size = static_cast<std::int32_t>(grid.cellSize);
  return S_OK;
}

// Extensions are matched whatever their case (IMG_0001.JPG is a picture too).
void MediaPane::setNameFilter(const std::wstring& pattern) {
  nameFilter = std::wregex(pattern, std::regex::ECMAScript | std::regex::icase);
}

// The same whole-name test that the listing applies on its thread, so a name gets the same answer
// here as in the folder's listing.
bool MediaPane::acceptsName(const std::u16string& fileName) const {
  return FolderListing::matches(nameFilter, fileName);
}

HRESULT MediaPane::createIndependentResources() {
  if (d2dFactory) return S_OK;
  HRESULT hr = ui::d2dFactory(d2dFactory);
  if (platform::failed(hr)) return hr;
  if (platform::failed(hr = ui::dwriteFactory(dwriteFactory))) return hr;
  hr = dwriteFactory->create_text_format(u"Arial", dwrite::font_weight_normal, dwrite::font_style::normal,
                                         dwrite::font_stretch::normal, 10, u"en-us", textFormat);
  if (platform::failed(hr)) return hr;
  // The sample is there to be measured: updateCaptionMetrics() takes the height of a caption line
  // from it.
  static constexpr char16_t kSample[] = u"The quick brown fox jumps over the lazy dog.";
  hr = dwriteFactory->create_text_layout(kSample, textFormat.get(), 50, 50, captionPrototype);
  if (platform::failed(hr)) return hr;
  captionPrototype->set_word_wrapping(dwrite::word_wrapping::wrap);
  captionPrototype->set_paragraph_alignment(dwrite::paragraph_alignment::near);
  captionPrototype->set_text_alignment(dwrite::text_alignment::center);
  layoutAnimation = std::make_shared<FlyerAnimation>();
  layoutAnimationKind = Flyer;
  renderingParams->textLayout = captionPrototype;
  renderingParams->textFormat = textFormat;
  return S_OK;
}

// Fits the caption to the cell size: as wide as the cell, with a font a tenth of it. The result is
// stored in the grid's captionHeight, which enters the row pitch at the next grid.update().
HRESULT MediaPane::updateCaptionMetrics() {
  if (!captionPrototype) return E_POINTER;
  HRESULT hr = captionPrototype->set_max_width(grid.cellSize);
  // The range reaches past the 44 characters of the sample, so the size applies to the whole of
  // it.
  if (platform::succeeded(hr)) hr = captionPrototype->set_font_size(0.1f * grid.cellSize, {0, 260});
  dwrite::text_metrics metrics;
  if (platform::succeeded(hr)) hr = captionPrototype->get_metrics(metrics);
  // Two lines of the sample text; a layout without lines has no line height to give.
  if (platform::succeeded(hr) && metrics.line_count == 0) hr = E_FAIL;
  // A sample that wraps to 4 lines and is 48 high gives 48 / 4 * 2 = 24. The wrapping is thus
  // divided out, and a narrow cell gets no taller caption for breaking the sample into more lines.
  if (platform::succeeded(hr))
    hr = captionPrototype->set_max_height(metrics.height / static_cast<float>(metrics.line_count) * 2);
  if (platform::failed(hr)) return hr;
  grid.captionHeight = captionPrototype->get_max_height();
  return S_OK;
}

// Centres both arrows vertically at the edges. In a target of 800 by 600 they span 252 to 348
// down, the left one from 4 to 100 across and the right one from 700 to 796.
void MediaPane::placeArrows() {
  if (!renderTarget) return;
  const d2d::size_f size = renderTarget->get_size();
  const float a = size.height / 2 - kArrowSize / 2;
  leftArrowRect = {kArrowInset, a, kArrowInset + kArrowSize, a + kArrowSize};
  rightArrowRect = {size.width - kArrowInset - kArrowSize, a, size.width - kArrowInset, a + kArrowSize};
}

void MediaPane::resetScroll() {
  // maxScroll is the start of the grid; the scroll falls from there towards minScroll.
  grid.scroll = grid.maxScroll;
  // The first visible index follows the scroll back to the start.
  grid.scrollBy(0);
  grid.placeCells(thumbnails);
}

// Makes the render target and what belongs to it, and returns at once while a target exists, so
// render() can call it for each frame. It also lays out the grid, since the view's size is known
// from here on.
HRESULT MediaPane::createDeviceResources() {
  if (renderTarget) return S_OK;
  if (!window || !window->handle()) return E_POINTER;
  HRESULT hr = createIndependentResources();
  if (platform::failed(hr)) return hr;
  const ui::RECT client = window->clientRect();
  // A negative extent would turn into a huge number when made unsigned, so it is cut to 0.
  const d2d::size_u pixels{static_cast<std::uint32_t>(std::max(0, static_cast<int>(client.right - client.left))),
                           static_cast<std::uint32_t>(std::max(0, static_cast<int>(client.bottom - client.top)))};
  std::shared_ptr<d2d::hwnd_render_target> target;
  hr = d2dFactory->create_hwnd_render_target({}, {window->handle(), pixels}, target);
  if (platform::failed(hr)) return hr;
  const d2d::size_f size = target->get_size();

  const d2d::gradient_stop background[] = {{0.75f, {1, 1, 1, 1}}, {1.0f, {1, 1, 1, 1}}};
  std::shared_ptr<d2d::gradient_stop_collection> stops;
  hr = target->create_gradient_stop_collection(background, d2d::gamma::gamma_2_2, d2d::extend_mode::clamp, stops);
  if (platform::succeeded(hr))
    hr = target->create_linear_gradient_brush({{size.width, 0}, {size.width, size.height}}, stops, backgroundBrush);
  // White stays opaque over the first 30 percent of the fade and then runs out to transparent. The
  // left brush runs inwards from 0 and the right one from the far edge back, so both share these
  // stops.
  const d2d::gradient_stop fade[] = {{0, {1, 1, 1, 1}}, {0.3f, {1, 1, 1, 1}}, {1.0f, {1, 1, 1, 0}}};
  std::shared_ptr<d2d::gradient_stop_collection> fadeStops;
  if (platform::succeeded(hr))
    hr = target->create_gradient_stop_collection(fade, d2d::gamma::gamma_2_2, d2d::extend_mode::clamp, fadeStops);
  if (platform::succeeded(hr))
    hr = target->create_linear_gradient_brush({{0, 0}, {kFadeWidth, 0}}, fadeStops, leftFadeBrush);
  if (platform::succeeded(hr))
    hr = target->create_linear_gradient_brush({{size.width, 0}, {size.width - kFadeWidth, 0}}, fadeStops,
                                              rightFadeBrush);
  if (platform::succeeded(hr)) hr = target->create_solid_color_brush({0, 0, 0, 1}, shadowBrush);
  if (platform::succeeded(hr))
    hr = shell::util::loadD2DBitmapFromResource(target, window->instance, ui::resource::arrowButton, arrowBitmap);
  if (platform::succeeded(hr))
    hr = shell::util::loadD2DBitmapFromResource(target, window->instance, ui::resource::placeholder, placeholderBitmap);
  // Stored before the result is checked, so that a failure is undone by discardDeviceResources()
  // like a lost target.
  renderTarget = std::move(target);
  if (platform::succeeded(hr)) {
    grid.setViewSize(size);
    // The order matters: the caption height has to be known before update() works out the row
    // pitch, and the scroll limits before resetScroll() uses them.
    updateCaptionMetrics();
    grid.count = static_cast<std::int32_t>(thumbnails.size());
    grid.update();
    resetScroll();
    placeArrows();
    // These parameters are shared with the loader's side, so they are switched under its mutex, as
    // in discardDeviceResources().
    withLoaderLockOf(loaderManager, [&] {
      renderingParams->shadowBrush = shadowBrush;
      renderingParams->renderTarget = renderTarget;
    });
    // Thumbnails listed before the first target was made were given an empty placeholder; they get
    // the bitmap now.
    for (const auto& thumbnail : thumbnails) {
      thumbnail->setRenderingParams(renderingParams);
      if (!thumbnail->placeholder) thumbnail->placeholder = placeholderBitmap;
    }
    if (platform::failed(loaderManager->start())) hr = E_FAIL;
  }
  // A pane whose resources were not all made starts over on the next paint.
  if (platform::failed(hr)) discardDeviceResources();
  return hr;
}

// Lets go of the target and of the thumbnails' bitmaps, which were made for it. The empty
// renderTarget is what makes the next render() build everything again.
void MediaPane::discardDeviceResources() {
  for (const auto& thumbnail : thumbnails) thumbnail->setBitmap(nullptr);
  if (renderingParams) withLoaderLockOf(loaderManager, [&] { renderingParams->renderTarget.reset(); });
  arrowBitmap.reset();
  shadowBrush.reset();
  backgroundBrush.reset();
  renderTarget.reset();
}

// Without a target the width is 0, so a pan by one view goes nowhere.
float MediaPane::targetWidth() const { return renderTarget ? renderTarget->get_size().width : 0; }

// The side margin is a tolerance: with maxScroll 40 and a margin of 40 the arrow appears once the
// scroll falls below 0. A centred grid, whose limits are equal, shows neither arrow.
bool MediaPane::leftArrowShown() const { return grid.maxScroll - grid.sideMargin > grid.scroll; }

bool MediaPane::rightArrowShown() const { return grid.scroll - grid.sideMargin > grid.minScroll; }

HRESULT MediaPane::render() {
  HRESULT hr = createDeviceResources();
  if (platform::failed(hr)) return hr;
  // The scroll follows a pan also while nothing can be drawn, so that it ends where
  // the pan leads.
  if (panAnimating && panAnimation) {
    // The animation's value runs from 0 to the pan's distance, and lastX holds the part already
    // applied. Values of 200 and then 500 move the scroll by -200 and then -300, so a positive
    // distance leads to later pictures.
    const auto v = static_cast<float>(panAnimation->value());
    grid.scrollBy(lastX - v);
    lastX = v;
    grid.placeCells(thumbnails);
  }
  if (renderTarget->check_window_state() == d2d::window_state::occluded) return S_OK;
  renderTarget->begin_draw();
  // The right arrow leaves its rotation set on the target, so a frame starts by taking it back.
  renderTarget->set_transform(d2d::matrix_3x2f::identity());
  const d2d::size_f size = renderTarget->get_size();
  renderTarget->fill_rectangle({0, 0, size.width, size.height}, backgroundBrush.get());
  if (layoutAnimating && layoutAnimation) {
    AnimatedCells animated;
    layoutAnimation->cells(animated);
    for (const auto& cell : animated) {
      d2d::point_2f at;
      const auto& thumbnail = cell->cell->thumbnail;
      // A thumbnail for which the animation has no position is left out of this frame.
      if (platform::failed(layoutAnimation->position(thumbnail, &at))) continue;
      const float w = cell->cell->rect.right - cell->cell->rect.left,
                  h = cell->cell->rect.bottom - cell->cell->rect.top;
      // The position is the centre of the cell and the size is that of the captured one: (300,
      // 200) with 100 by 100 gives 250, 150 to 350, 250. This overwrites the grid's rectangle,
      // which onPaint() restores when the flight ends.
      thumbnail->rect = {at.x - w / 2, at.y - h / 2, at.x + w / 2, at.y + h / 2};
      thumbnail->draw();
    }
  } else {
    // The check against the list's size is needed besides last: setItems() empties the thumbnails
    // at once, while the grid keeps its old range until the new folder is shown.
    for (std::int32_t i = grid.first; i < grid.last && i < static_cast<std::int32_t>(thumbnails.size()); ++i)
      thumbnails[i]->draw();
  }
  // The fades go over the thumbnails and the arrows over the fades, so the pictures vanish towards
  // the edges but the arrows stay clear.
  renderTarget->fill_rectangle({0, 0, kFadeWidth, size.height}, leftFadeBrush.get());
  renderTarget->fill_rectangle({size.width - kFadeWidth, 0, size.width, size.height}, rightFadeBrush.get());
  if (leftArrowShown())
    renderTarget->draw_bitmap(arrowBitmap.get(), &leftArrowRect, leftArrowHot ? 1.0f : 0.5f,
                              d2d::bitmap_interpolation_mode::linear);
  if (rightArrowShown()) {
    // There is one arrow bitmap; half a turn about its own centre makes it point right.
    renderTarget->set_transform(d2d::matrix_3x2f::rotation(180, centre(rightArrowRect)));
    renderTarget->draw_bitmap(arrowBitmap.get(), &rightArrowRect, rightArrowHot ? 1.0f : 0.5f,
                              d2d::bitmap_interpolation_mode::linear);
  }
  hr = renderTarget->end_draw();
  // The target's device is gone. That is no failure of the paint, as the next render() makes a new
  // target.
  if (hr == d2d::D2DERR_RECREATE_TARGET) {
    discardDeviceResources();
    return S_OK;
  }
  return hr;
}

// A missing manager or a failed query counts as idle; otherwise onPaint() would keep the animation
// flags set and ask for frames without end.
bool MediaPane::animationIdle() const {
  anim::manager_status status = anim::manager_status::idle;
  if (!animationContext->manager || platform::failed(animationContext->manager->get_status(status))) return true;
  return status == anim::manager_status::idle;
}

// Without an animation this just draws. With one it advances the animation first, so render()
// reads this frame's values, and when the manager is idle it ends the animation after drawing the
// last frame.
HRESULT MediaPane::onPaint() {
  if (!layoutAnimating && !panAnimating) return render();
  animationContext->update();
  // The next frame follows at the timer's pace.
  if (window) animationContext->requestFrame(window->handle());
  const HRESULT hr = render();
  if (platform::failed(hr)) return hr;
  if (!animationIdle()) return S_OK;
  // The flight ends on the cells it set out for; pictures listed meanwhile may have
  // moved the grid on, and they were not drawn while it lasted: the thumbnails take
  // the grid's cells now and are drawn there.
  if (layoutAnimating) {
    grid.placeCells(thumbnails);
    redraw();
  }
  // The flags are cleared before the size is compared, because relayoutAnimated() does nothing
  // while layoutAnimating is set. A resize held back during the flight is made up for here.
  layoutAnimating = panAnimating = folderJustShown = false;
  if (renderTarget) {
    const d2d::size_f size = renderTarget->get_size();
    if (size.width != animatedSize.width || size.height != animatedSize.height) relayoutAnimated(size);
  }
  return S_OK;
}

// An empty size, or a pane without a target, changes nothing. The old size is kept for setItems(),
// which captures the old cells as they stood before the resize.
HRESULT MediaPane::onSize(int width, int height) {
  if (width <= 0 || height <= 0 || !renderTarget) return S_OK;
  previousSize = renderTarget->get_size();
  renderTarget->resize({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
  const d2d::size_f size = renderTarget->get_size();
  // A folder still flying in is not laid out anew; onPaint() does that after the flight.
  if (!folderJustShown) relayoutAnimated(size);
  if (backgroundBrush) {
    backgroundBrush->set_start_point({size.width, 0});
    backgroundBrush->set_end_point({size.width, size.height});
  }
  // The right fade hangs on the right edge and has to move with it; the left one starts at 0 and
  // can stay.
  if (rightFadeBrush) {
    rightFadeBrush->set_start_point({size.width, 0});
    rightFadeBrush->set_end_point({size.width - kFadeWidth, 0});
  }
  placeArrows();
  return S_OK;
}

// Takes copies of the rectangles in view, so placing the cells anew does not alter a captured
// start or end.
Cells MediaPane::captureCells() const {
  Cells cells;
  for (std::int32_t i = grid.first; i < grid.last && i < static_cast<std::int32_t>(thumbnails.size()); ++i)
    cells.push_back(std::make_shared<ThumbnailCell>(ThumbnailCell{thumbnails[i], thumbnails[i]->rect}));
  return cells;
}

// Glides the cells from their present places to those of the new size. While a flight is on it
// does nothing, and onPaint() calls it again afterwards if the size still differs.
HRESULT MediaPane::relayoutAnimated(d2d::size_f size) {
  if (layoutAnimating || !renderTarget) return S_OK;
  if (layoutAnimationKind != Mover) {
    layoutAnimation = std::make_shared<MoverAnimation>();
    layoutAnimationKind = Mover;
  }
  animatedSize = size;
  const Cells before = captureCells();
  grid.setViewSize(renderTarget->get_size());
  updateCaptionMetrics();
  // The grid is updated once more because the caption height was measured after setViewSize() had
  // computed the pitches.
  grid.count = static_cast<std::int32_t>(thumbnails.size());
  grid.update();
  grid.placeCells(thumbnails);
  const Cells after = captureCells();
  HRESULT hr = layoutAnimation->prepare(before, after, size);
  if (platform::succeeded(hr)) hr = layoutAnimation->start();
  layoutAnimating = true;
  redraw();
  return hr;
}

// Returns before the folder is listed. Dropping the old listing waits for its thread, which ends
// at that folder's next child. The old cells are captured before the thumbnails go, as
// showListed() needs them for the flight.
HRESULT MediaPane::setItems(const std::shared_ptr<shell::model::Item>& folder) {
  if (disposed) return E_ILLEGAL_METHOD_CALL;
  if (!folder) return E_INVALIDARG;
  // The listing of the folder shown before is not wanted any more.
  listing.reset();
  Cells before;
  if (renderTarget && (previousSize.width > 0 || previousSize.height > 0)) {
    grid.setViewSize(previousSize);
    grid.placeCells(thumbnails);
    before = captureCells();
    grid.setViewSize(renderTarget->get_size());
  } else {
    before = captureCells();
  }
  if (loaderManager->itemList) loaderManager->itemList->clear();
  thumbnails.clear();
  if (!renderTarget) createDeviceResources();

  // The new thumbnails fly in once a screenful of them is listed: the columns in
  // view and one more.
  updateCaptionMetrics();
  // A view of 800 at pitch 115 shows 7 columns, so 8 are counted, and with 3 rows the first batch
  // is 24 items. Without a pitch yet, 8 columns are assumed.
  const float columns = grid.pitchX > 0 ? std::ceil(grid.viewWidth / grid.pitchX) + 1 : 8;
  const auto screenful = static_cast<std::size_t>(columns) * static_cast<std::size_t>(std::max(1, grid.rows));
  listingBefore = std::move(before);
  listingShown = false;
  // A message of an earlier listing may still be queued after that listing is gone; onCommand()
  // knows it by its old number.
  const std::uint32_t number = ++listingNumber;
  const pui::HWND target = window ? window->handle() : nullptr;
  // This callback runs on the listing's thread with the listing's mutex held. It therefore
  // captures the handle and number instead of the pane, and posts: a sent message would wait for
  // the window's thread, which may itself be waiting for that mutex or thread.
  listing = std::make_unique<FolderListing>(folder, nameFilter, screenful, [target, number] {
    if (target) pui::post_message(target, pui::WM_COMMAND, command::itemsListed, number);
  });
  if (target) pui::set_timer(target, kListingTimer, kListingTimerMs);
  return S_OK;
}

// Moves one batch from the listing to the grid. If more items are waiting, take() notifies again
// and another message brings the rest, so input is handled in between. The listing may be gone
// already, since clear() leaves the number of queued messages valid.
void MediaPane::takeListed() {
  if (!listing) return;
  auto batch = listing->take(kBatchLimit);
  const bool hadNone = thumbnails.empty();
  std::vector<std::shared_ptr<AsyncItem>> added;
  added.reserve(batch.items.size());
  for (const auto& child : batch.items) {
    auto thumbnail = std::make_shared<MediaThumbnail>(child);
    thumbnail->initialize();
    thumbnail->placeholder = placeholderBitmap;
    thumbnail->setRenderingParams(renderingParams);
    thumbnail->setWindow(window);
    thumbnails.push_back(thumbnail);
    added.push_back(thumbnail);
  }
  // The second argument is the index of the first new thumbnail: 20 added to make 50 gives 30.
  loaderManager->add(added, static_cast<std::int32_t>(thumbnails.size() - added.size()));
  // An empty first batch is shown too, so that an empty or slow folder still replaces the old one.
  if (!listingShown) {
    showListed();
    return;
  }
  if (added.empty()) return;
  // Items beyond the right edge leave last as it was and need no redraw.
  const std::int32_t lastBefore = grid.last;
  grid.count = static_cast<std::int32_t>(thumbnails.size());
  grid.update();
  grid.placeCells(thumbnails);
  if (grid.last != lastBefore) redraw();
  // The grid had nothing when it was shown: the action bar offers All and None now.
  if (hadNone) postToParent(command::levelChanged);
}

// Runs once for a listing, from its first notification or from the timer, whichever comes first.
// It starts the new grid at its beginning and sets up the flight from the old cells to the new.
void MediaPane::showListed() {
  listingShown = true;
  if (window) pui::kill_timer(window->handle(), kListingTimer);
  updateCaptionMetrics();
  grid.count = static_cast<std::int32_t>(thumbnails.size());
  grid.update();
  resetScroll();
  const Cells after = captureCells();

  // A flight still running is given up for this one. A Flyer is used again, while a Mover left by
  // a resize is replaced.
  layoutAnimating = false;
  if (layoutAnimationKind == Mover || !layoutAnimation) {
    layoutAnimation = std::make_shared<FlyerAnimation>();
    layoutAnimationKind = Flyer;
  }
  animatedSize = renderTarget ? renderTarget->get_size() : d2d::size_f{grid.viewWidth, grid.viewHeight};
  layoutAnimating = true;
  redraw();
  // If this fails, layoutAnimating stays set until a paint finds the manager idle; that paint then
  // puts the thumbnails on the grid's cells.
  if (platform::succeeded(layoutAnimation->prepare(listingBefore, after, animatedSize))) layoutAnimation->start();
  listingBefore.clear();
  // Makes onSize() hold back its own animation until this flight is over.
  folderJustShown = true;
  postToParent(command::levelChanged);
}

// Empties the pane without an animation. Setting listingShown keeps a timer message that is
// already queued from showing anything, and a count of 0 brings the grid back to an empty range.
void MediaPane::clear() {
  listing.reset();
  listingShown = true;
  listingBefore.clear();
  if (window) pui::kill_timer(window->handle(), kListingTimer);
  if (loaderManager && loaderManager->itemList) loaderManager->itemList->clear();
  for (const auto& thumbnail : thumbnails) thumbnail->dispose();
  thumbnails.clear();
  grid.count = 0;
  grid.update();
  grid.placeCells(thumbnails);
  redraw();
}

// Does not wait for the thread, and the thumbnails taken so far stay. If the folder was not shown
// yet, the timer still shows it, because a stopped listing sends no more notifications.
void MediaPane::stopListing() {
  if (listing) listing->stop();
}

// The factor applies to the present cell size, and the clamp makes repeated zooming stop at the
// limits.
void MediaPane::zoom(float factor) {
  grid.cellSize =
      std::clamp(grid.cellSize * factor, ThumbnailLayoutManager::kMinCell, ThumbnailLayoutManager::kMaxCell);
  grid.update();
  updateCaptionMetrics();
  grid.placeCells(thumbnails);
  // The cells moved: what is drawn follows them now, not with the next paint.
  redraw();
}

// A pan under way is left to finish, so further keys, clicks or wheel turns meanwhile add nothing.
// lastX starts at 0 because the animation's value does.
HRESULT MediaPane::startPan(float distance) {
  if (panAnimating) return S_OK;
  if (!panAnimation) panAnimation = std::make_shared<PanAnimation>();
  const HRESULT hr = panAnimation->animate(0, distance, kPanDuration);
  if (platform::failed(hr)) return hr;
  lastX = 0;
  panAnimating = true;
  redraw();
  return S_OK;
}

// The beginning sets the reference point and later stages scroll by the way from it: from 300 to
// 260 moves the grid 40 to the left, along with the finger.
void MediaPane::pan(ui::PointF point, DWORD stage) {
  if (stage == pui::GF_BEGIN) {
    lastX = point.x;
  } else {
    grid.scrollBy(point.x - lastX);
    lastX = point.x;
  }
  grid.placeCells(thumbnails);
  redraw();
}

// The pane shares its place with other panes, so it is kept at the bottom of the order and does
// not come to lie over them.
void MediaPane::redraw() {
  if (!window) return;
  window->setZOrder(1);  // HWND_BOTTOM
  window->invalidate();
}

// Posted rather than sent, so the pane finishes its own change before the parent reacts.
void MediaPane::postToParent(std::uint32_t id) {
  if (!window) return;
  if (pui::HWND parent = window->parent()) pui::post_message(parent, pui::WM_COMMAND, id, 0);
}

HRESULT MediaPane::onLButtonDown(ui::PointF point) {
  // With the capture, a drag goes on when the pointer leaves the pane. lastX is left alone during
  // an animated pan, which keeps its own progress there.
  if (window) window->setCapture();
  if (!panAnimating) pan(point, pui::GF_BEGIN);
  return S_OK;
}

HRESULT MediaPane::onLButtonUp(ui::PointF point) {
  pui::release_capture();
  // The arrows are drawn over the thumbnails, so they get the click first, but just while they
  // show.
  if (leftArrowShown() && inside(leftArrowRect, point)) {
    startPan(-targetWidth());
    redraw();
    return S_OK;
  }
  if (rightArrowShown() && inside(rightArrowRect, point)) {
    startPan(targetWidth());
    redraw();
    return S_OK;
  }
  for (std::int32_t i = grid.first; i < grid.last && i < static_cast<std::int32_t>(thumbnails.size()); ++i) {
    auto& thumbnail = thumbnails[i];
    if (!inside(thumbnail->hitArea(), point)) continue;
    thumbnail->setStateBit(Thumbnail::kSelected, !thumbnail->selected());
    redraw();
    postToParent(command::selectionChanged);
    break;
  }
  return S_OK;
}

HRESULT MediaPane::onLButtonDblClk(ui::PointF) { return S_OK; }

HRESULT MediaPane::onMouseMove(ui::PointF point) {
  // During a flight the thumbnails' rectangles belong to the animation, so hover and drag wait.
  if (layoutAnimating) return S_OK;
  leftArrowHot = rightArrowHot = false;
  if (window && window->hasCapture()) {
    grid.scrollBy(point.x - lastX);
    lastX = point.x;
    grid.placeCells(thumbnails);
    redraw();
  }
  if (leftArrowShown() && inside(leftArrowRect, point)) {
    leftArrowHot = true;
    redraw();
  } else if (rightArrowShown() && inside(rightArrowRect, point)) {
    rightArrowHot = true;
    redraw();
  } else {
    bool changed = false;
    for (std::int32_t i = grid.first; i < grid.last && i < static_cast<std::int32_t>(thumbnails.size()); ++i) {
      auto& thumbnail = thumbnails[i];
      const bool hot = inside(thumbnail->hitArea(), point);
      // Redrawing waits for a hot bit to change, so moving about within one thumbnail does not
      // repaint the grid.
      if (hot != thumbnail->hot()) {
        thumbnail->setStateBit(Thumbnail::kHot, hot);
        changed = true;
      }
    }
    if (changed) redraw();
  }
  return S_OK;
}

HRESULT MediaPane::onMouseWheel(ui::PointF, WPARAM delta, WPARAM keys) {
  // The low 16 bits carry the sign: 65416 becomes -120, one notch down.
  const auto notches = static_cast<std::int16_t>(delta);
  if (keys & pui::MK_CONTROL) {
    // Two notches (240) zoom twice, and a fine wheel's 40 still counts as one step. Without
    // Control the pan is one view wide however many notches came, and turning down leads to later
    // pictures.
    const int n = std::max(1, std::abs(notches / 120));
    for (int i = 0; i < n; ++i) zoom(notches > 0 ? kZoomIn : kZoomOut);
  } else {
    startPan(notches < 0 ? targetWidth() : -targetWidth());
  }
  return S_OK;
}

HRESULT MediaPane::onCreate(ui::Window* created) {
  window = created;
  return S_OK;
}

HRESULT MediaPane::onKeyDown(UINT key) {
  switch (key) {
    case pui::VK_LEFT: startPan(-targetWidth()); break;
    case pui::VK_RIGHT: startPan(targetWidth()); break;
    case pui::VK_ADD:
    case pui::VK_OEM_PLUS: zoom(kZoomIn); break;
    case pui::VK_SUBTRACT:
    case pui::VK_OEM_MINUS: zoom(kZoomOut); break;
    default: break;
  }
  return S_OK;
}

HRESULT MediaPane::onAppCommand(int command, int, int) {
  if (command == pui::APPCOMMAND_BROWSER_BACKWARD) startPan(-targetWidth());
  if (command == pui::APPCOMMAND_BROWSER_FORWARD) startPan(targetWidth());
  return S_OK;
}

HRESULT MediaPane::onGesturePan(ui::PointF point, DWORD flags) {
  pan(point, flags);
  return S_OK;
}

// The factor must be relative to the previous step, not to the start of the gesture, since zoom()
// multiplies the present size.
HRESULT MediaPane::onGestureZoom(float factor) {
  zoom(factor);
  return S_OK;
}

// Works on the cells from first to last and tells the parent once, after the whole change.
void MediaPane::setSelection(bool selected) {
  for (std::int32_t i = grid.first; i < grid.last && i < static_cast<std::int32_t>(thumbnails.size()); ++i)
    thumbnails[i]->setStateBit(Thumbnail::kSelected, selected);
  redraw();
  postToParent(command::selectionChanged);
}

HRESULT MediaPane::onCommand(WPARAM wParam, LPARAM lParam) {
  switch (pui::loword(wParam)) {
    case command::redraw: redraw(); break;
    case command::searchStarting:
    case command::copyStarting:
      if (window) window->show(false);
      break;
    case command::searchFinished:
      // After a search the pane comes back if there is something in the results; otherwise it
      // stays hidden.
      if (window) window->show(results && !results->items.empty());
      break;
    case command::zoomOut: zoom(kZoomOut); break;
    case command::zoomIn: zoom(kZoomIn); break;
    case command::all: setSelection(true); break;
    case command::none: setSelection(false); break;
    case command::itemsListed:
      // Notifications of a listing that has been replaced are dropped here.
      if (static_cast<std::uint32_t>(lParam) == listingNumber) takeListed();
      break;
    default: break;
  }
  return S_OK;
}

HRESULT MediaPane::onTimer(WPARAM timerId, LPARAM) {
  if (!window) return S_OK;
  // Window timers repeat, so stopping it here makes it fire once.
  pui::kill_timer(window->handle(), timerId);
  // A folder whose first screenful is slow to come shows what there is so far.
  if (timerId == kListingTimer && !listingShown) takeListed();
  return S_OK;
}

// The order matters: the listing's thread is waited for first so it can post nothing more, and the
// loader is shut down before the target and parameters it shares are released. The timer is
// stopped while the window's handle is still at hand.
void MediaPane::onDispose() {
  listing.reset();
  if (window) pui::kill_timer(window->handle(), kListingTimer);
  if (loaderManager) loaderManager->dispose();
  discardDeviceResources();
  window.reset();
  layout.reset();
  for (const auto& thumbnail : thumbnails) thumbnail->dispose();
  thumbnails.clear();
  renderingParams.reset();
  panAnimation.reset();
  layoutAnimation.reset();
  results.reset();
}

}  // namespace ozn::filepicker
