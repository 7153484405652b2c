/*
 * Shows the folders of a level as thumbnails on a turning ellipse, with the opened folders kept as
 * a trail of rings and the newest one in the corner. Navigation rebuilds the thumbnails and the
 * trail, sets new goals on the animation variables and asks for a frame. Painting reads those
 * variables, turns them into rectangles and draws; the mouse handlers test the pointer against the
 * rectangles of the last drawing. Device resources are made by the first paint that finds no
 * render target and are dropped when the target is lost, so thumbnails can exist before there is
 * anything to draw them with.
 */
#include "pickers/filepicker/carousel_pane.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "pickers/filepicker/commands.h"
#include "pickers/filepicker/media_pane.h"
#include "pickers/ui/direct2d.h"
#include "shell/assets.h"
#include "shell/util/image_loaders.h"

namespace ozn::filepicker {

namespace pui = platform::ui;
using platform::E_FAIL;
using platform::E_ILLEGAL_METHOD_CALL;
using platform::E_INVALIDARG;
using platform::E_POINTER;
using platform::S_FALSE;
using platform::S_OK;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::uint32_t kFolderResource = 203;
constexpr double kEntrySeconds = 0.5;
constexpr double kReturnSeconds = 0.25;
constexpr float kHistoryCorner = 13;
// Units per second. At this limit spin turns the carousel by 2000 / 500 = 4 half turns in 4
// seconds.
constexpr double kMaxFling = 2000;
// The pane to itself, when its timer 4 fires.
constexpr std::uint16_t kOpenSingle = 104;

// All four edges count as inside, so a point on a shared edge lies in both rectangles and callers
// take the first match.
bool inside(const d2d::rect_f& r, ui::PointF p) {
  return r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom;
}

// The five values of an orbit; false when one cannot be read.
bool readOrbit(const OrbitAnimation& orbit, d2d::ellipse& ellipse, float& opacity) {
  // The order here fixes the meaning of the indexes below: centre, radii, then opacity.
  const std::shared_ptr<anim::variable>* vars[] = {&orbit.centreX, &orbit.centreY, &orbit.radiusX, &orbit.radiusY,
                                                   &orbit.opacity};
  double values[5];
  // A missing variable or a failed read leaves ellipse and opacity as the caller passed them,
  // since both are written after the loop.
  for (int i = 0; i < 5; ++i)
    if (!*vars[i] || platform::failed((*vars[i])->get_value(values[i]))) return false;
  ellipse = {{static_cast<float>(values[0]), static_cast<float>(values[1])},
             static_cast<float>(values[2]),
             static_cast<float>(values[3])};
  opacity = static_cast<float>(values[4]);
  return true;
}

// A missing or unreadable variable yields the fallback, so drawing goes on with a usable value
// instead of failing the frame.
double readOr(const std::shared_ptr<anim::variable>& variable, double fallback) {
  double value = 0;
  if (!variable || platform::failed(variable->get_value(value))) return fallback;
  return value;
}

// The first failure of two steps.
HRESULT first(HRESULT a, HRESULT b) { return platform::failed(a) ? a : b; }

}  // namespace

// The thumbnail is disposed before its reference is dropped, because other holders may keep the
// object alive.
void CarouselHistoryItem::onDispose() {
  if (thumbnail) thumbnail->dispose();
  thumbnail.reset();
  thumbnailAnimation.reset();
  orbit.reset();
}

CarouselPane::CarouselPane(std::shared_ptr<i18n::Localization> localization)
    : localization(std::move(localization)),
      animationContext(AnimationContext::instance()),
      renderingParams(std::make_shared<RenderingParams>()),
      loaderManager(std::make_shared<AsyncLoaderManager>()) {}

HRESULT CarouselPane::cellSize(std::int32_t& size) {
  size = static_cast<std::int32_t>(kCell);
  return S_OK;
}

// Separate from the constructor because shared_from_this works only once a shared_ptr owns the
// pane.
HRESULT CarouselPane::initializeLoader() { return loaderManager->initialize(shared_from_this()); }

// --- Resources ---------------------------------------------------------------------------

HRESULT CarouselPane::createIndependentResources() {
  // These objects do not depend on the render target, so they outlive discardDeviceResources and
  // are not made again with a new target.
  if (d2dFactory && dwriteFactory) return S_OK;
  HRESULT hr = ui::d2dFactory(d2dFactory);
  if (platform::failed(hr)) return hr;
  if (platform::failed(hr = ui::dwriteFactory(dwriteFactory))) return hr;
  hr = dwriteFactory->create_text_format(u"Arial", dwrite::font_weight_normal, dwrite::font_style::normal,
                                         dwrite::font_stretch::normal, 12, u"en-us", textFormat);
  if (platform::failed(hr)) return hr;
  // Until both animations exist, placeOrbit, animateEntry and spin answer E_ILLEGAL_METHOD_CALL.
  // The values given here are replaced by the first animateTo.
  orbitAnimation = std::make_shared<OrbitAnimation>(0, 0, 10, 10);
  carouselAnimation = std::make_shared<CarouselAnimation>();
  return S_OK;
}

HRESULT CarouselPane::createDeviceResources() {
  // The render target stands for the whole set: while it is present, the brushes and the
  // placeholder are taken as made.
  if (renderTarget) return S_OK;
  if (!window || !window->handle()) return E_POINTER;
  HRESULT hr = createIndependentResources();
  if (platform::failed(hr)) return hr;
  const ui::RECT client = window->clientRect();
  // The client rectangle starts at zero, so right and bottom are width and height. A negative
  // value would wrap to a huge unsigned size, hence the floor of zero.
  const d2d::size_u pixels{static_cast<std::uint32_t>(std::max(0, static_cast<int>(client.right))),
                           static_cast<std::uint32_t>(std::max(0, static_cast<int>(client.bottom)))};
  std::shared_ptr<d2d::hwnd_render_target> target;
  if (platform::failed(hr = d2dFactory->create_hwnd_render_target({}, {window->handle(), pixels}, target))) return hr;
  const d2d::size_f size = target->get_size();

  // The placeholder is the folder picture of the picker's assets (or of the program).
  std::shared_ptr<d2d::bitmap> folder;
  if (auto assets = shell::Assets::instance(); assets && assets->folder)
    hr = shell::util::createD2DBitmap(target, assets->folder, folder);
  else
    hr = shell::util::loadD2DBitmapFromResource(target, window->instance, kFolderResource, folder);
  std::shared_ptr<d2d::gradient_stop_collection> stops;
  if (platform::succeeded(hr)) {
    const d2d::gradient_stop background[] = {{0, {1, 1, 1, 1}}, {0.25f, {1, 1, 1, 1}}};
    hr = target->create_gradient_stop_collection(background, d2d::gamma::gamma_2_2, d2d::extend_mode::clamp, stops);
  }
  if (platform::succeeded(hr))
    hr = target->create_linear_gradient_brush({{size.width, 0}, {size.width, size.height}}, stops, backgroundBrush);
  if (platform::succeeded(hr)) {
    constexpr float grey = 0.8784314f;
    // White up to 70 % of the radius, darkening to grey at 95 % and back to white at the rim,
    // which gives a soft ring rather than a filled disc.
    const d2d::gradient_stop orbit[] = {{0.7f, {1, 1, 1, 1}}, {0.95f, {grey, grey, grey, 1}}, {1.0f, {1, 1, 1, 1}}};
    hr = target->create_gradient_stop_collection(orbit, d2d::gamma::gamma_2_2, d2d::extend_mode::clamp, stops);
  }
  // Centre and radii are provisional; drawHistory and drawCarousel set them before each fill, so
  // one brush serves every ring.
  if (platform::succeeded(hr)) hr = target->create_radial_gradient_brush({{0, 0}, {0, 0}, 200, 200}, stops, orbitBrush);
  if (platform::succeeded(hr)) hr = target->create_solid_color_brush({0, 0, 0, 1}, shadowBrush);
  renderTarget = std::move(target);
  if (platform::failed(hr)) {
    // A pane whose resources were not all made starts over on the next paint.
    discardDeviceResources();
    return hr;
  }
  placeholder = folder;
  {
    // The rendering parameters are shared with the thumbnails, so they change under the loader's
    // mutex when it has one. discardDeviceResources takes the same mutex to clear the target.
    std::unique_lock<Mutex> lock;
    if (loaderManager->mutex) lock = std::unique_lock<Mutex>(*loaderManager->mutex);
    renderingParams->renderTarget = renderTarget;
    renderingParams->textFormat = textFormat;
    renderingParams->shadowBrush = shadowBrush;
  }
  // Thumbnails made before the first paint got an empty placeholder from makeThumbnail or
  // pushHistory and receive it here.
  for (const auto& thumbnail : thumbnails)
    if (!thumbnail->placeholder) thumbnail->placeholder = placeholder;
  for (const auto& entry : history)
    if (entry->thumbnail && !entry->thumbnail->placeholder) entry->thumbnail->placeholder = placeholder;
  // The loader starts after the render target has been put into the shared parameters. The
  // hasThread test keeps a recreated target from starting it a second time.
  if (loaderManager->loader && !loaderManager->loader->hasThread() && platform::failed(loaderManager->start()))
    return E_FAIL;
  return S_OK;
}

void CarouselPane::discardDeviceResources() {
  // Direct2D bitmaps belong to the target that made them, so the thumbnails must let go of theirs
  // before a new target is drawn to.
  for (const auto& thumbnail : thumbnails) thumbnail->setBitmap(nullptr);
  for (const auto& entry : history)
    if (entry->thumbnail) entry->thumbnail->setBitmap(nullptr);
  {
    std::unique_lock<Mutex> lock;
    if (loaderManager && loaderManager->mutex) lock = std::unique_lock<Mutex>(*loaderManager->mutex);
    if (renderingParams) renderingParams->renderTarget.reset();
  }
  shadowBrush.reset();
  backgroundBrush.reset();
  orbitBrush.reset();
  placeholder.reset();
  renderTarget.reset();
}

// --- Geometry ----------------------------------------------------------------------------

d2d::size_f CarouselPane::targetSize() const {
  if (renderTarget) return renderTarget->get_size();
  if (!window) return {};
  const ui::RECT client = window->clientRect();
  const auto [dpiX, dpiY] = ui::desktopDpi();
  // Without a target the client size in pixels is converted to units of 1/96 inch, which the
  // target reports itself: 1200 pixels at 144 dpi give 800.
  return {static_cast<float>(client.right) * 96 / dpiX, static_cast<float>(client.bottom) * 96 / dpiY};
}

double CarouselPane::now() const { return animationContext ? animationContext->now() : 0; }

d2d::ellipse CarouselPane::orbitEllipse(d2d::size_f size, std::size_t n) {
  // For no thumbnail k wraps to the largest value, so that both caps apply.
  const std::uint64_t k = static_cast<std::uint64_t>(n) - 1;
  // The ellipse grows with the number of thumbnails until the caps hold; one and two thumbnails
  // give the same size. In a pane 1000 wide the horizontal radius stops at 500 - 160 = 340.
  const float c = kCell * static_cast<float>(std::max<std::uint64_t>(k, 1));
  const float ry = std::min(0.2f * c, 100.0f);
  const float rx = std::min(0.6f * c, size.width / 2 - 160);
  // Adding the vertical radius to 146 keeps the top of the ellipse at y = 146 whatever its size,
  // so it grows downwards.
  return {{size.width / 2, ry + 146}, rx, ry};
}

d2d::ellipse CarouselPane::historyEllipse(d2d::size_f size) {
  // The top of the ring stays at y = 20: for a height of 600 the centre is at 420 and the radius
  // is 400. A horizontal radius of the full width carries its sides beyond the pane.
  return {{size.width / 2, size.height / 1.5f + 30 - 10}, size.width, size.height / 1.5f};
}

// Takes the orbit in units of 1/96 inch and returns pixels. A vertical radius of 100 puts the
// centre at 246, so the height is 246 + 100 + 36 = 382 at 96 dpi. With no thumbnails the minimum
// holds, 276 pixels at 144 dpi.
int CarouselPane::paneHeight(const d2d::ellipse& orbit, std::size_t n, float dpiX) {
  const float minimum = 184 * dpiX / 96;
  if (n == 0) return static_cast<int>(minimum);
  return static_cast<int>(std::max((orbit.point.y + orbit.radius_y + 36) * dpiX / 96, minimum));
}

// The angle of thumbnail 0. drawCarousel subtracts the sine from y, so 3π/2 is the front, the
// lowest point of the orbit.
double CarouselPane::startAngle(std::size_t n) {
  if (n == 0) return 0;
  if (n == 1) return 5 * kPi / 4;
  // Stepping back half a slot puts the first two thumbnails evenly on both sides of the front:
  // three thumbnails start at 210 degrees, with the next at 330.
  double angle = 3 * kPi / 2 - kPi / static_cast<double>(n);
  // Four thumbnails at 225, 315, 45 and 135 degrees would put the back pair straight behind the
  // front pair. The extra 30 degrees moves them apart.
  if (n == 4) angle += kPi / 6;
  return angle;
}

HRESULT CarouselPane::placeOrbit() {
  const std::size_t n = thumbnails.size();
  if (!carouselAnimation) return E_ILLEGAL_METHOD_CALL;
  // A duration of zero sets the angle at once, so a new level begins at its start position and not
  // where the last one was turned to.
  const HRESULT hr = carouselAnimation->setAngle(startAngle(n), 0);
  if (platform::failed(hr)) return hr;
  const int height = paneHeight(orbitEllipse(), n, ui::desktopDpi().first);
  if (layout) {
    layout->carouselHeight = height;
    layout->layout();
  }
  return S_OK;
}

// --- Animation ---------------------------------------------------------------------------

HRESULT CarouselPane::animateEntry(bool resized) {
  // With resized false the animation begins from a collapsed, invisible orbit at half scale. With
  // true it carries on from the current values towards goals computed for the new size.
  if (!orbitAnimation || !carouselAnimation) return E_ILLEGAL_METHOD_CALL;
  const d2d::ellipse l = historyEllipse();
  for (const auto& entry : history) {
    HRESULT hr = entry->orbit->animateTo(l, 0.3, kEntrySeconds);
    if (platform::succeeded(hr))
      hr = entry->thumbnailAnimation->animateTo({kHistoryCorner, kHistoryCorner}, 1, kEntrySeconds);
    if (platform::failed(hr)) {
      requestFrame();
      return hr;
    }
  }
  const d2d::ellipse e = orbitEllipse();
  HRESULT result = S_OK;
  // A step of zero seconds sets the starting value and the timed step after it runs to the goal,
  // so their order matters. The arguments of first are evaluated before the call, so a failed step
  // does not stop the later ones.
  if (!resized) result = first(result, orbitAnimation->animateTo({e.point, 0, 0}, 0.6, 0));
  result = first(result, orbitAnimation->animateTo(e, 0.6, kEntrySeconds));
  if (!resized) result = first(result, carouselAnimation->setOpacity(0, 0));
  result = first(result, carouselAnimation->setOpacity(1, kEntrySeconds));
  if (!resized) result = first(result, carouselAnimation->setScale(0.5, 0));
  result = first(result, carouselAnimation->setScale(1, kEntrySeconds));
  requestFrame();
  return result;
}

HRESULT CarouselPane::animateReturn() {
  if (!orbitAnimation || !carouselAnimation) return E_ILLEGAL_METHOD_CALL;
  const d2d::ellipse l = historyEllipse();
  HRESULT result = S_OK;
  for (const auto& entry : history) {
    result = first(result, entry->orbit->animateTo(l, 0.3, kReturnSeconds));
    result = first(result, entry->thumbnailAnimation->animateTo({kHistoryCorner, kHistoryCorner}, 1, kReturnSeconds));
  }
  result = first(result, orbitAnimation->animateTo(orbitEllipse(), 0.6, kReturnSeconds));
  result = first(result, carouselAnimation->setOpacity(1, kReturnSeconds));
  result = first(result, carouselAnimation->setScale(1, kReturnSeconds));
  requestFrame();
  return result;
}

// Puts the orbit on the history ring, invisible and at half scale, and lets animateReturn bring it
// back. It runs after a level has been rebuilt and replaces the goals that animateEntry set there.
HRESULT CarouselPane::returnAnimation() {
  if (!orbitAnimation || !carouselAnimation) return E_ILLEGAL_METHOD_CALL;
  HRESULT result = orbitAnimation->animateTo(historyEllipse(), 0.6, 0);
  result = first(result, carouselAnimation->setOpacity(0, 0));
  result = first(result, carouselAnimation->setScale(0.5, 0));
  return first(result, animateReturn());
}

void CarouselPane::requestFrame() {
  if (!window) return;
  window->setZOrder(1);  // HWND_BOTTOM
  window->invalidate(false);
}

// --- Drawing -----------------------------------------------------------------------------

void CarouselPane::drawHistory() {
  if (history.empty() || !orbitBrush) return;
  // Oldest first, so newer rings are painted over older ones.
  for (const auto& entry : history) {
    d2d::ellipse ellipse;
    float opacity = 0;
    if (!entry->orbit || !readOrbit(*entry->orbit, ellipse, opacity)) continue;
    orbitBrush->set_center(ellipse.point);
    orbitBrush->set_radius_x(ellipse.radius_x);
    orbitBrush->set_radius_y(ellipse.radius_y);
    orbitBrush->set_opacity(opacity);
    renderTarget->fill_ellipse(ellipse, orbitBrush.get());
  }
  // The trail shows a thumbnail for its newest entry alone. The rectangle set here is also the one
  // onLButtonUp tests for a step back.
  const auto& newest = history.back();
  if (!newest->thumbnail || !newest->thumbnailAnimation) return;
  const auto& animation = *newest->thumbnailAnimation;
  const auto x = static_cast<float>(readOr(animation.x, 0)), y = static_cast<float>(readOr(animation.y, 0));
  newest->thumbnail->rect = {x, y, x + kHistoryEdge, y + kHistoryEdge};
  newest->thumbnail->captionSize = 14;
  newest->thumbnail->opacity = static_cast<float>(readOr(animation.value, 1.0));
  newest->thumbnail->draw();
}

void CarouselPane::drawCarousel() {
  if (!carouselAnimation || !orbitAnimation) return;
  const double angle = readOr(carouselAnimation->angle, 0);
  const auto scale = static_cast<float>(readOr(carouselAnimation->scale, 1));
  const auto alpha = static_cast<float>(readOr(carouselAnimation->opacity, 1));
  const d2d::ellipse orbit{
      {static_cast<float>(readOr(orbitAnimation->centreX, 0)), static_cast<float>(readOr(orbitAnimation->centreY, 0))},
      static_cast<float>(readOr(orbitAnimation->radiusX, 100)),
      static_cast<float>(readOr(orbitAnimation->radiusY, 100))};
  const auto orbitOpacity = static_cast<float>(readOr(orbitAnimation->opacity, 0));
  if (thumbnails.empty()) return;
  if (orbitBrush) {
    orbitBrush->set_center(orbit.point);
    orbitBrush->set_radius_x(orbit.radius_x);
    orbitBrush->set_radius_y(orbit.radius_y);
    orbitBrush->set_opacity(orbitOpacity);
    renderTarget->fill_ellipse(orbit, orbitBrush.get());
  }
  const double step = 2 * kPi / static_cast<double>(thumbnails.size());
  // The first pass draws the back half, where the sine is positive, and the second the front half,
  // so that near thumbnails cover far ones.
  for (int pass = 0; pass < 2; ++pass) {
    // The drag is used up once: clearing dragDelta keeps the second pass from applying it again. A
    // delta of 100 turns by 0.6 radians, about 34 degrees. This frame still uses the angle read
    // above.
    if (window && window->hasCapture() && dragDelta != 0) {
      carouselAnimation->setAngle(angle + dragDelta * 0.006, 0);
      dragDelta = 0;
    }
    for (std::size_t k = 0; k < thumbnails.size(); ++k) {
      const double theta = angle + static_cast<double>(k) * step;
      const double s = std::sin(theta);
      if ((pass == 0) != (s > 0)) continue;
      // Depth as size: 0.75 at the very back, 1 at the sides and 1.25 at the front, times the
      // animated scale.
      const float o = scale * static_cast<float>(1.25 - (s + 1) / 4);
      const float x = orbit.point.x + orbit.radius_x * static_cast<float>(std::cos(theta));
      const float y = orbit.point.y - orbit.radius_y * static_cast<float>(s);
      const float size = kCell * o;
      auto& thumbnail = thumbnails[k];
      // The thumbnail stands on the orbit, with the orbit point at the middle of its bottom edge.
      thumbnail->rect = {x - size / 2, y - size, x + size / 2, y};
      // The caption shrinks with the picture, from 15 at the front to 9 at the back when the scale
      // is 1.
      thumbnail->captionSize = 12 * o;
      thumbnail->opacity = alpha;
      thumbnail->draw();
    }
  }
}

HRESULT CarouselPane::onPaint() {
  // A paint that arrives while one is running is turned away, since begin_draw must not be nested
  // on the same target.
  if (painting) return S_FALSE;
  painting = true;
  // Clears the flag on every way out, early returns included; otherwise one failed paint would
  // block all later ones.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{painting};
  HRESULT hr = createDeviceResources();
  if (platform::failed(hr)) return hr;
  if (renderTarget->check_window_state() == d2d::window_state::occluded) return S_OK;
  // The values of the moment are drawn, so that the frame that finds the
  // animations ended shows where they ended.
  animationContext->update();
  renderTarget->begin_draw();
  renderTarget->set_transform(d2d::matrix_3x2f::identity());
  const d2d::size_f size = renderTarget->get_size();
  renderTarget->fill_rectangle({0, 0, size.width, size.height}, backgroundBrush.get());
  drawHistory();
  drawCarousel();
  hr = renderTarget->end_draw();
  // A lost target is not an error for the caller: everything tied to it is dropped, and the next
  // paint makes it anew.
  if (hr == d2d::D2DERR_RECREATE_TARGET) {
    discardDeviceResources();
    hr = S_OK;
  } else if (platform::failed(hr)) {
    return hr;
  }
  anim::manager_status status = anim::manager_status::idle;
  if (animationContext->manager) animationContext->manager->get_status(status);
  if (status == anim::manager_status::busy) {
    // The next frame follows at the animation timer's pace (command::redraw).
    if (window) animationContext->requestFrame(window->handle());
  } else {
    // Nothing moves any more, so the entry is over and a later onSize puts things in place at once
    // instead of continuing it.
    entryAnimating = false;
  }
  return hr;
}

HRESULT CarouselPane::onSize(int width, int height) {
  // A size of zero, as for a minimised window, keeps the old target. With no target there is
  // nothing to resize, as it is created at the current client size.
  if (width == 0 || height == 0 || !renderTarget) return S_OK;
  HRESULT hr = renderTarget->resize({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
  if (platform::failed(hr)) return hr;
  const d2d::size_f size = renderTarget->get_size();
  if (backgroundBrush) {
    backgroundBrush->set_start_point({size.width, 0});
    backgroundBrush->set_end_point({size.width, size.height});
  }
  // A size change during the entry must not cut it short, so only its goals are renewed. Otherwise
  // the steps below jump to the new places with a duration of zero.
  if (entryAnimating) return animateEntry(true);
  if (orbitAnimation) orbitAnimation->animateTo(orbitEllipse(), 0.6, 0);
  const d2d::ellipse l = historyEllipse();
  for (const auto& entry : history) {
    entry->orbit->animateTo(l, 0.3, 0);
    entry->thumbnailAnimation->animateTo({kHistoryCorner, kHistoryCorner}, 1, 0);
  }
  requestFrame();
  // Paints at once instead of waiting for the paint message; if a paint is already running, its
  // guard returns S_FALSE.
  return onPaint();
}

// --- Navigation --------------------------------------------------------------------------

std::shared_ptr<CarouselThumbnail> CarouselPane::makeThumbnail(const std::shared_ptr<shell::model::Item>& item) {
  auto thumbnail = std::make_shared<CarouselThumbnail>(item);
  thumbnail->initialize();
  thumbnail->placeholder = placeholder;
  thumbnail->setRenderingParams(renderingParams);
  thumbnail->setWindow(window);
  return thumbnail;
}

void CarouselPane::clearThumbnails() {
  // The loader's list is emptied first, so that it no longer holds thumbnails that are about to be
  // disposed.
  if (loaderManager->itemList) loaderManager->itemList->clear();
  for (const auto& thumbnail : thumbnails) thumbnail->dispose();
  thumbnails.clear();
}

void CarouselPane::resetHot() {
  for (const auto& thumbnail : thumbnails) thumbnail->state = Thumbnail::kNormal;
  for (const auto& entry : history)
    if (entry->thumbnail) entry->thumbnail->state = Thumbnail::kNormal;
}

// Appends to the thumbnails, so callers clear them first. A child the loader refuses still stays
// on the orbit; the first such failure is returned after all children have been handled.
HRESULT CarouselPane::buildThumbnails(const std::shared_ptr<shell::model::Item>& folder) {
  auto children =
      folder->findChildren({shell::model::Folder}, [](const std::shared_ptr<shell::model::Item>&) { return true; });
  if (platform::failed(children.hr)) return children.hr;
  HRESULT result = S_OK;
  for (const auto& child : children.value) {
    auto thumbnail = makeThumbnail(child);
    thumbnails.push_back(thumbnail);
    // The index handed to the loader is the thumbnail's position in the list, hence the push
    // before it.
    const HRESULT hr = loaderManager->add(thumbnail, static_cast<std::int32_t>(thumbnails.size() - 1));
    if (platform::succeeded(result) && platform::failed(hr)) result = hr;
  }
  loaderManager->setPageCount(static_cast<std::uint32_t>(thumbnails.size()));
  return result;
}

HRESULT CarouselPane::showResults() {
  if (disposed) return E_ILLEGAL_METHOD_CALL;
  clearThumbnails();
  for (const auto& entry : history) entry->dispose();
  history.clear();
  if (!results) return E_POINTER;
  HRESULT result = buildThumbnails(results);
  // Set before placeOrbit, because its layout call may resize this window, and onSize must then
  // continue the entry rather than skip it.
  entryAnimating = true;
  result = first(result, placeOrbit());
  return first(result, animateEntry(false));
}

HRESULT CarouselPane::openFolder(const std::shared_ptr<shell::model::Item>& item, bool asRoot) {
  if (disposed) return E_ILLEGAL_METHOD_CALL;
  clearThumbnails();
  if (!item) return E_POINTER;
  HRESULT result = buildThumbnails(item);
  // A root with no trail goes through pushHistory, which calls back with asRoot false, so the
  // recursion ends after one round. That second call also fills the media pane.
  if (asRoot && history.empty()) {
    auto root = makeThumbnail(item);
    const d2d::size_f size = targetSize();
    // The middle of the pane, from where the picture of the first trail entry flies to the corner.
    root->rect = {size.width / 2 - kCell / 2, size.height / 2 - kCell / 2, size.width / 2 + kCell / 2,
                  size.height / 2 + kCell / 2};
    // pushHistory opens the item again, as the first entry of the trail.
    return first(result, pushHistory(root));
  }
  entryAnimating = true;
  result = first(result, placeOrbit());
  result = first(result, animateEntry(false));
  if (mediaPane) result = first(result, mediaPane->setItems(item));
  return result;
}

HRESULT CarouselPane::pushHistory(const std::shared_ptr<CarouselThumbnail>& tapped) {
  if (!tapped) return E_INVALIDARG;
  auto entry = std::make_shared<CarouselHistoryItem>();
  entry->thumbnail = std::make_shared<CarouselThumbnail>(tapped->item);
  entry->thumbnail->initialize();
  entry->thumbnail->setRenderingParams(renderingParams);
  entry->thumbnail->setDeferred(false);
  entry->thumbnail->setWindow(window);
  // An item without a picture shows the folder picture, as on the orbit.
  entry->thumbnail->placeholder = placeholder;
  // The picture the tapped thumbnail shows already is the entry's too; the entry
  // fetches one itself only when the loader has not delivered it yet.
  std::shared_ptr<d2d::bitmap> shown;
  tapped->shownBitmap(shown);
  // The folder picture does not count as delivered, so an entry is not left with it as its final
  // picture.
  if (shown && shown != tapped->placeholder) entry->thumbnail->setBitmap(shown);
  entry->thumbnail->rect = {0, 0, kCell, kCell};
  // The flight to the corner starts where the tapped thumbnail was last drawn.
  entry->thumbnailAnimation = std::make_shared<CarouselThumbnailAnimation>(tapped->rect.left, tapped->rect.top, 1.0);
  // Taken before openFolder replaces the thumbnails, so the new ring starts from the orbit being
  // left and widens into the history ring.
  const d2d::ellipse e = orbitEllipse();
  entry->orbit = std::make_shared<OrbitAnimation>(e.point.x, e.point.y, e.radius_x, e.radius_y);
  HRESULT result = entry->thumbnailAnimation->createVariables();
  result = first(result, entry->orbit->createVariables());
  // A copy, because openFolder disposes and clears the thumbnails, and tapped may refer to an
  // element of that very list. Nothing below may use tapped.
  const auto item = tapped->item;
  // The entry must be in the trail before openFolder runs, since animateEntry there sends every
  // entry to its place.
  history.push_back(entry);
  return first(result, openFolder(item, false));
}

HRESULT CarouselPane::goBack() {
  if (history.empty()) return S_FALSE;
  // Below the first entry lie the results themselves, so the last step back is the way home.
  if (history.size() == 1) return goHome();
  history.back()->dispose();
  history.pop_back();
  const auto& last = history.back();
  // The entry that is now newest stays in the trail and its folder is opened again: with A and B
  // in the trail, B is removed and A reopened.
  HRESULT hr = openFolder(last->thumbnail ? last->thumbnail->item : nullptr, false);
  if (platform::failed(hr)) return hr;
  hr = returnAnimation();
  resetHot();
  return hr;
}

void CarouselPane::emptyMediaPane() {
  if (mediaPane) mediaPane->clear();
}

HRESULT CarouselPane::goHome() {
  if (history.empty()) return S_FALSE;
  emptyMediaPane();
  const HRESULT hr = showResults();
  returnAnimation();
  resetHot();
  if (mediaPane) mediaPane->redraw();
  requestFrame();
  if (window)
    if (pui::HWND parent = window->parent()) pui::post_message(parent, pui::WM_COMMAND, command::levelChanged, 0);
  return hr;
}

HRESULT CarouselPane::spin(double velocity) {
  if (!carouselAnimation) return E_ILLEGAL_METHOD_CALL;
  const double a = readOr(carouselAnimation->angle, 0);
  const auto duration = static_cast<float>(std::max(3.0, velocity / 500));
  // 500 units make a half turn, so 175 turns by 63 degrees in the minimum of 3 seconds. A positive
  // velocity lowers the angle, which moves the front thumbnails to the left.
  const HRESULT hr = carouselAnimation->setAngle(a - (velocity / 500) * kPi, duration);
  requestFrame();
  return hr;
}

// --- Input -------------------------------------------------------------------------------

HRESULT CarouselPane::onLButtonDown(ui::PointF point) {
  dragSamples.clear();
  dragDelta = 0;
  pressPoint = point;
  // The press is the first sample; onLButtonUp counts from it and measures a fling against it.
  dragSamples.push_back({point, now()});
  // With the capture held, moves outside the window still arrive here, and onMouseMove treats them
  // as a drag.
  if (window) window->setCapture();
  return S_OK;
}

HRESULT CarouselPane::onMouseMove(ui::PointF point) {
  // Without capture this is hovering: the first thumbnail in list order under the pointer becomes
  // hot and any other goes back to normal. A frame is requested only when a state changed.
  if (!window || !window->hasCapture()) {
    bool changed = false, found = false;
    for (const auto& thumbnail : thumbnails) {
      if (!found && inside(thumbnail->rect, point)) {
        found = true;
        if (thumbnail->state != Thumbnail::kHot) {
          thumbnail->state = Thumbnail::kHot;
          changed = true;
        }
      } else if (thumbnail->state == Thumbnail::kHot) {
        thumbnail->state = Thumbnail::kNormal;
        changed = true;
      }
    }
    if (changed) requestFrame();
    return S_OK;
  }
  // A repeated report of the same point is no movement and must not count as a sample, or a plain
  // click could pass for a drag.
  if (!dragSamples.empty() && dragSamples.back().point == point) return S_OK;
  resetHot();
  const float diff = dragSamples.empty() ? 0 : point.x - dragSamples.back().point.x;
  // Keeps at most four samples once the new one is added.
  if (dragSamples.size() > 3) dragSamples.pop_front();
  const float cy = orbitEllipse().point.y;
  // 1 is a drag to the left and 2 to the right; 0 means none yet. A first move without horizontal
  // change counts as left.
  if (dragDirection == 0) {
    if (diff > 0) {
      dragDirection = 2;
      // The back half runs against the front half, so above the centre a drag to the right must
      // lower the angle for the thumbnails to follow the pointer. This is settled when the
      // direction changes, so crossing the centre line midway does not reverse the turn.
      dragInverted = point.y < cy;
    } else {
      dragDirection = 1;
      dragInverted = point.y > cy;
    }
  } else if (dragDirection == 1 && diff > 0) {
    dragDirection = 2;
    dragInverted = point.y < cy;
  } else if (dragDirection == 2 && diff < 0) {
    dragDirection = 1;
    dragInverted = point.y > cy;
  }
  dragDelta = dragInverted ? -std::fabs(diff) : std::fabs(diff);
  dragSamples.push_back({point, now()});
  requestFrame();
  return S_OK;
}

HRESULT CarouselPane::onLButtonUp(ui::PointF point) {
  pui::release_capture();
  dragDirection = 0;
  resetHot();
  // The pointer moved at least twice: a drag, with neither a tap nor inertia.
  if (dragSamples.size() >= 3) return S_OK;
  for (const auto& thumbnail : thumbnails) {
    // Press and release must both hit the same thumbnail, so sliding onto another one opens
    // nothing.
    if (inside(thumbnail->rect, point) && inside(thumbnail->rect, pressPoint)) {
      resetHot();
      pushHistory(thumbnail);
      // Leaving at once is required: pushHistory has replaced the list this loop walks over.
      return S_OK;
    }
  }
  if (!history.empty()) {
    const auto& newest = history.back()->thumbnail;
    if (newest && inside(newest->rect, point) && inside(newest->rect, pressPoint)) {
      // Posted rather than called, so the trail entry is not disposed while this handler still
      // refers to its thumbnail.
      if (window) window->post(pui::WM_COMMAND, command::back, 0);
      return S_OK;
    }
  }
  // Empty when the button went down elsewhere and no press was recorded here.
  if (dragSamples.empty()) return S_OK;
  const DragSample& oldest = dragSamples.front();
  const double elapsed = now() - oldest.time;
  // A release at the instant of the press has no speed to fling with.
  if (!(elapsed > 0)) return S_OK;
  // Horizontal distance over time: 100 units in 0.1 seconds give 1000, a full turn in spin.
  double velocity = std::fabs(point.x - oldest.point.x) / elapsed;
  // spin subtracts the velocity from the angle, so the sign is the reverse of dragDelta's and the
  // fling goes on in the direction of the drag.
  if (!dragInverted) velocity = -velocity;
  spin(std::clamp(velocity, -kMaxFling, kMaxFling));
  return S_OK;
}

HRESULT CarouselPane::onMouseWheel(ui::PointF, ui::WPARAM delta, ui::WPARAM) {
  // Narrowing to 16 bits restores the sign of a backward turn. One notch of 120 gives 210, a turn
  // of about 76 degrees.
  spin(static_cast<std::int16_t>(delta) * 1.75);
  return S_OK;
}

HRESULT CarouselPane::onKeyDown(ui::UINT key) {
  switch (key) {
    case pui::VK_BACK: goBack(); break;
    case pui::VK_HOME: goHome(); break;
    case pui::VK_LEFT: spin(175); break;
    case pui::VK_RIGHT: spin(-175); break;
    default: break;
  }
  return S_OK;
}

HRESULT CarouselPane::onCommand(ui::WPARAM wParam, ui::LPARAM) {
  switch (pui::loword(wParam)) {
    case command::back: goBack(); break;
    case command::home: goHome(); break;
    case command::redraw: requestFrame(); break;
    case kOpenSingle:
      // Checked when the command arrives, as the results may have changed since the timer was set.
      if (results && results->items.size() == 1) openFolder(results->items.front(), true);
      break;
    case command::searchStarting:
    case command::copyStarting:
      if (window) window->show(false);
      break;
    case command::searchFinished:
      // Without results the pane stays as it is, hidden if the search had hidden it.
      if (results && !results->items.empty()) {
        showResults();
        if (window) {
          window->show(true);
          // The orbit is shown for half a second, as long as its entry takes, before a single
          // result is opened by kOpenSingle.
          pui::set_timer(window->handle(), kOpenTimer, 500);
        }
      }
      break;
    default: break;
  }
  return S_OK;
}

HRESULT CarouselPane::onTimer(ui::WPARAM timerId, ui::LPARAM) {
  if (!window) return S_OK;
  // Windows timers repeat until killed, so this makes each one fire once.
  pui::kill_timer(window->handle(), timerId);
  if (timerId == kOpenTimer) window->post(pui::WM_COMMAND, kOpenSingle, 0);
  return S_OK;
}

HRESULT CarouselPane::onCreate(ui::Window* created) {
  window = created;
  return S_OK;
}

void CarouselPane::onDispose() {
  // Comes first because it still needs the thumbnails, the trail and the loader's mutex. The
  // loader is then disposed before the thumbnails it was given.
  discardDeviceResources();
  if (loaderManager) loaderManager->dispose();
  loaderManager.reset();
  window.reset();
  orbitAnimation.reset();
  carouselAnimation.reset();
  layout.reset();
  for (const auto& thumbnail : thumbnails) thumbnail->dispose();
  thumbnails.clear();
  for (const auto& entry : history) entry->dispose();
  history.clear();
  mediaPane.reset();
  animationContext.reset();
  results.reset();
}

}  // namespace ozn::filepicker
