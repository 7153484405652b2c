/*
 * Draws the thumbnails of the media grid and the carousel, and takes in the bitmaps that the
 * loader makes for them. Requests go out through the proxy that initialize creates; bitmaps come
 * back through setBitmap, and drawing picks them up in bitmapToDraw. What the loader thread and
 * the window thread share is read and changed under the mutex, if one is set. Disposal empties
 * those fields under the same mutex, so later loader calls find nothing to work on and return an
 * error.
 */
#include "pickers/filepicker/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pickers/filepicker/commands.h"
#include "pickers/ui/direct2d.h"

namespace ozn::filepicker {

using platform::E_ILLEGAL_METHOD_CALL;
using platform::E_POINTER;
using platform::S_OK;

Thumbnail::Thumbnail(std::shared_ptr<shell::model::Item> item) : item(std::move(item)) {}

Thumbnail::~Thumbnail() = default;

void Thumbnail::setMutex(MutexPtr next) {
  mutex = std::move(next);
  // A proxy made earlier still holds the previous mutex and must follow the change; one made later
  // gets the mutex in initialize.
  if (proxy) proxy->setMutex(mutex);
}

void Thumbnail::setMemoryManager(std::shared_ptr<AsyncMemoryManager> manager) {
  // The manager is kept by the proxy alone, so initialize has to come before this call for it to
  // have an effect.
  if (proxy) proxy->setMemoryManager(std::move(manager));
}

std::pair<HRESULT, BitmapObject> Thumbnail::createBitmap(std::uint32_t edge) {
  std::shared_ptr<shell::model::Item> source;
  std::shared_ptr<d2d::hwnd_render_target> target;
  {
    // The lock stays empty when no mutex is set, so a thumbnail also works without a loader.
    std::unique_lock<Mutex> lock;
    if (mutex) lock = std::unique_lock<Mutex>(*mutex);
    if (disposed) return {E_ILLEGAL_METHOD_CALL, nullptr};
    source = item;
    if (renderingParams) target = renderingParams->renderTarget;
  }
  if (!target || !source) return {E_POINTER, nullptr};
  // The bitmap is made after the lock is released, so the window thread need not wait for it. The
  // two local references keep the item and the target alive if the thumbnail is disposed
  // meanwhile.
  auto made = source->thumbnailBitmap(target, edge);
  return {made.hr, std::move(made.value)};
}

HRESULT Thumbnail::setBitmap(const BitmapObject& object) {
  std::unique_lock<Mutex> lock;
  if (mutex) lock = std::unique_lock<Mutex>(*mutex);
  if (disposed) return E_ILLEGAL_METHOD_CALL;
  // A null object, or one that is not a Direct2D bitmap, comes out of the cast as null. That
  // empties the shown bitmap and still returns S_OK.
  bitmap = std::dynamic_pointer_cast<d2d::bitmap>(object);
  return S_OK;
}

void Thumbnail::forgetBitmap(const BitmapObject& object) {
  std::unique_lock<Mutex> lock;
  if (mutex) lock = std::unique_lock<Mutex>(*mutex);
  // Clears only the very bitmap that is being given up; a newer one, or the placeholder stored by
  // bitmapToDraw, stays.
  if (bitmap && bitmap.get() == dynamic_cast<d2d::bitmap*>(object.get())) bitmap.reset();
}

// The loader thread asks for the redraw while the window thread may dispose the
// thumbnail: the window is taken under the mutex that onDispose lets it go under.
HRESULT Thumbnail::requestRedraw() {
  ui::WindowPtr target;
  {
    std::unique_lock<Mutex> lock;
    if (mutex) lock = std::unique_lock<Mutex>(*mutex);
    target = window;
  }
  if (!target) return E_ILLEGAL_METHOD_CALL;
  target->post(platform::ui::WM_COMMAND, command::redraw, 0);
  return S_OK;
}

// The loader thread calls load and release while the window thread may dispose the
// thumbnail: each call holds its own reference to the proxy, taken under the mutex
// that onDispose resets it under, so the proxy outlives the call.
std::shared_ptr<AsyncItemProxy> Thumbnail::heldProxy() {
  std::unique_lock<Mutex> lock;
  if (mutex) lock = std::unique_lock<Mutex>(*mutex);
  return proxy;
}

HRESULT Thumbnail::load(Zone zone, Level level) {
  auto held = heldProxy();
  return held ? held->load(zone, level) : E_ILLEGAL_METHOD_CALL;
}

HRESULT Thumbnail::release(Level level) {
  auto held = heldProxy();
  if (!held) return E_ILLEGAL_METHOD_CALL;
  // Other levels have nothing to drop here and succeed without effect.
  if (level == Level::large || level == Level::small) held->drop(level);
  return S_OK;
}

HRESULT Thumbnail::initialize() {
  HRESULT hr = ui::dwriteFactory(dwriteFactory);
  if (platform::failed(hr)) return hr;
  auto made = std::make_shared<AsyncItemProxy>(mutex);
  // The proxy gets its owner before it is stored, so no other method can reach one without an
  // owner.
  made->setOwner(std::static_pointer_cast<AsyncItem>(shared_from_this()));
  proxy = std::move(made);
  return S_OK;
}

HRESULT Thumbnail::shownBitmap(std::shared_ptr<d2d::bitmap>& out) const {
  std::unique_lock<Mutex> lock;
  if (mutex) lock = std::unique_lock<Mutex>(*mutex);
  out = bitmap;
  return S_OK;
}

void Thumbnail::setBitmapIfEmpty(const std::shared_ptr<d2d::bitmap>& next) {
  std::unique_lock<Mutex> lock;
  if (mutex) lock = std::unique_lock<Mutex>(*mutex);
  if (!bitmap) bitmap = next;
}

void Thumbnail::onDispose() {
  std::shared_ptr<AsyncItemProxy> held;
  {
    std::unique_lock<Mutex> lock;
    if (mutex) lock = std::unique_lock<Mutex>(*mutex);
    // Moving the proxy out makes later load and release calls find null. Its own dispose waits
    // until the lock is released, because the proxy was given the same mutex.
    held = std::move(proxy);
    bitmap.reset();
    item.reset();
    renderingParams.reset();
    window.reset();
  }
  // The loader may still be in a call on the proxy (it holds a reference); the
  // proxy's dispose only cuts its link to this thumbnail.
  if (held) held->dispose();
  caption.reset();
  placeholder.reset();
}

std::shared_ptr<d2d::bitmap> Thumbnail::bitmapToDraw(std::uint32_t edge) {
  std::shared_ptr<d2d::bitmap> shown;
  shownBitmap(shown);
  if (shown) return shown;
  std::shared_ptr<d2d::bitmap> found;
  if (!deferred && item && renderingParams && renderingParams->renderTarget) {
    auto made = item->thumbnailBitmap(renderingParams->renderTarget, edge);
    if (platform::succeeded(made.hr)) found = made.value;
  }
  if (!found) found = placeholder;
  // The placeholder is stored too, so later draws return it at once and a thumbnail that is not
  // deferred does not retry a failed bitmap at every paint. If the loader has set a bitmap since
  // the check above, that one is kept and appears at the next draw.
  if (found) setBitmapIfEmpty(found);
  return found;
}

// --- Grid thumbnails ---------------------------------------------------------------------

d2d::rect_f MediaThumbnail::fit(const d2d::rect_f& cell, d2d::size_f picture) {
  const float w = cell.right - cell.left, h = cell.bottom - cell.top;
  // An empty picture would divide by zero below, so it gets the whole cell.
  if (picture.width <= 0 || picture.height <= 0) return cell;
  if (picture.width >= picture.height) {
    // In a 128 by 128 cell a 400 by 300 picture is drawn 96 high, starting 32 below the cell's
    // top. A square picture also takes this branch and fills the cell.
    const float drawn = w / picture.width * picture.height;
    const float top = cell.top + (h - drawn);
    return {cell.left, top, cell.right, top + drawn};
  }
  // A 300 by 400 picture in the same cell is drawn 96 wide, with 16 left free on each side.
  const float drawn = h / picture.height * picture.width;
  const float left = cell.left + (w - drawn) / 2;
  return {left, cell.top, left + drawn, cell.bottom};
}

d2d::rect_f MediaThumbnail::hitArea() const {
  const float w = rect.right - rect.left, h = rect.bottom - rect.top;
  float captionHeight = 0;
  if (renderingParams && renderingParams->textLayout) captionHeight = renderingParams->textLayout->get_max_height();
  // The caption is drawn a little under the cell (see drawCaption).
  const float gap = std::min(0.05f * h, 0.05f * w);
  // For a 128 by 128 cell the gap is 6.4; with a caption height of 20 the area reaches 26.4 below
  // the cell.
  return {rect.left, rect.top, rect.right, rect.bottom + gap + captionHeight};
}

HRESULT MediaThumbnail::makeCaption() {
  const auto& prototype = renderingParams->textLayout;
  if (!prototype) return E_POINTER;
  // The layout is made once and reused; drawCaption refreshes its font size and extents.
  if (caption) return S_OK;
  const std::u16string title = item ? item->title : std::u16string();
  std::shared_ptr<dwrite::text_layout> made;
  HRESULT hr = dwriteFactory->create_text_layout(title, prototype.get(), prototype->get_max_width(),
                                                 prototype->get_max_height(), made);
  if (platform::failed(hr)) return hr;
  made->set_word_wrapping(prototype->get_word_wrapping());
  made->set_paragraph_alignment(prototype->get_paragraph_alignment());
  made->set_text_alignment(prototype->get_text_alignment());
  caption = std::move(made);
  captionStart = 0;
  // Counted in UTF-16 units, as DirectWrite text ranges are.
  captionLength = static_cast<std::uint32_t>(title.size());
  return S_OK;
}

HRESULT MediaThumbnail::draw() {
  if (disposed) return E_ILLEGAL_METHOD_CALL;
  if (!renderingParams || !renderingParams->renderTarget) return E_POINTER;
  // A missing text factory is the sign that initialize has not run, so the first draw makes up for
  // it.
  if (!dwriteFactory) {
    const HRESULT hr = initialize();
    if (platform::failed(hr)) return hr;
  }
  auto picture = bitmapToDraw(kEdge);
  const HRESULT captionResult = makeCaption();
  if (picture && platform::succeeded(captionResult)) {
    const d2d::rect_f fitted = fit(rect, picture->get_size());
    // The order is back to front: the frame's tint must come before the picture, or it would
    // colour it. The shadow follows the fitted picture, while the frame surrounds the whole cell.
    drawShadow(fitted);
    drawFrame();
    renderingParams->renderTarget->draw_bitmap(picture.get(), &fitted, 1.0f, d2d::bitmap_interpolation_mode::linear);
    drawCaption();
    return S_OK;
  }
  // Reached without a picture or without a caption layout; the cell still shows its shadow and
  // frame. A missing picture alone returns S_OK.
  drawShadow(rect);
  drawFrame();
  return captionResult;
}

void MediaThumbnail::drawShadow(d2d::rect_f r) {
  auto& brush = renderingParams->shadowBrush;
  if (!brush) return;
  // The brush is shared through the rendering parameters and also draws the captions. The last
  // ring leaves its opacity at 0, so without the restore below the captions would be invisible.
  const float savedOpacity = brush->get_opacity();
  const d2d::color_f savedColor = brush->get_color();
  // One ring for each whole dip in 5% of the shorter side: 128 by 96 gives 4.8, so 4 rings, and a
  // side under 20 gives none. Each ring is a dip further out and fainter: of 4 rings, the first
  // has an opacity of about 0.31 and the last 0.
  const int n = static_cast<int>(std::min(0.05f * (r.bottom - r.top), 0.05f * (r.right - r.left)));
  for (int i = 1; i <= n; ++i) {
    const double angle = static_cast<double>(i) / n * std::numbers::pi / 2;
    brush->set_opacity(static_cast<float>((1 - std::sin(angle)) * 0.5));
    const float radius = static_cast<float>(i);
    renderingParams->renderTarget->draw_rounded_rectangle({r, radius, radius}, brush.get(), 1.0f);
    r = {r.left - 1, r.top - 1, r.right + 1, r.bottom + 1};
  }
  brush->set_color(savedColor);
  brush->set_opacity(savedOpacity);
}

void MediaThumbnail::drawFrame() {
  if (!hot() && !selected()) return;
  auto& target = renderingParams->renderTarget;
  const float w = rect.right - rect.left, h = rect.bottom - rect.top;
  const float captionHeight = renderingParams->textLayout ? renderingParams->textLayout->get_max_height() : 0;
  // The frame stands out by 4% of the cell and also encloses the caption. For a 128 by 128 cell
  // with a caption height of 20 it reaches 5.12 to each side and 31.52 below the cell.
  const d2d::rounded_rect frame{{rect.left - 0.04f * w, rect.top - 0.04f * h, rect.right + 0.04f * w,
                                 rect.bottom + captionHeight + 0.04f * h + std::min(0.05f * h, 0.05f * w)},
                                3,
                                3};
  std::shared_ptr<d2d::solid_color_brush> brush;
  if (platform::failed(target->create_solid_color_brush({0.1176f, 0.5647f, 1.0f, 1.0f}, brush))) return;
  // Both states can hold at once; the hover tint is then laid over the selection.
  if (selected()) {
    brush->set_opacity(0.3f);
    target->fill_rounded_rectangle(frame, brush.get());
    brush->set_opacity(1.0f);
    target->draw_rounded_rectangle(frame, brush.get(), 1.0f);
  }
  if (hot()) {
    brush->set_opacity(0.2f);
    target->fill_rounded_rectangle(frame, brush.get());
    brush->set_opacity(0.06f);
    target->draw_rounded_rectangle(frame, brush.get(), 1.0f);
  }
}

void MediaThumbnail::drawCaption() {
  const float w = rect.right - rect.left, h = rect.bottom - rect.top;
  // A cell narrower than 64 dips shows no caption, though the layout is kept for when the cell
  // grows again.
  if (w < 64 || !caption || !renderingParams->textLayout) return;
  const auto& prototype = renderingParams->textLayout;
  const float a = std::min(0.05f * h, 0.05f * w);
  // Size and extents are copied at every draw, so a change to the prototype reaches captions that
  // were made before it.
  float size = 0;
  if (platform::succeeded(prototype->get_font_size(0, size)) && size > 0)
    caption->set_font_size(size, {captionStart, captionLength});
  caption->set_max_width(prototype->get_max_width());
  caption->set_max_height(prototype->get_max_height());
  renderingParams->renderTarget->draw_text_layout({rect.left, rect.bottom + a}, caption.get(),
                                                  renderingParams->shadowBrush.get(), d2d::draw_text_options_clip);
}

// --- Carousel thumbnails -----------------------------------------------------------------

HRESULT CarouselThumbnail::draw() {
  if (disposed) return E_ILLEGAL_METHOD_CALL;
  if (!renderingParams || !renderingParams->renderTarget) return E_POINTER;
  if (!dwriteFactory) {
    const HRESULT hr = initialize();
    if (platform::failed(hr)) return hr;
  }
  auto& target = renderingParams->renderTarget;
  auto picture = bitmapToDraw(kEdge);
  // The hover enlargement, 5 to each side and 10 upwards, is meant for the bitmap alone. The
  // rectangle is put back at once because the caption below is placed and sized from it.
  const d2d::rect_f saved = rect;
  if (state == kHot) rect = {rect.left - 5, rect.top - 10, rect.right + 5, rect.bottom};
  if (picture) target->draw_bitmap(picture.get(), &rect, opacity, d2d::bitmap_interpolation_mode::linear);
  rect = saved;

  // The alignment has to be set before the layout is created, since the layout takes it over from
  // the format.
  if (renderingParams->textFormat) renderingParams->textFormat->set_text_alignment(dwrite::text_alignment::center);
  const float width = rect.right - rect.left;
  if (!caption) {
    const std::u16string title = item ? item->title : std::u16string();
    std::shared_ptr<dwrite::text_layout> made;
    const HRESULT hr =
        dwriteFactory->create_text_layout(title, renderingParams->textFormat.get(), std::max(width, 0.0f), 16, made);
    if (platform::failed(hr)) return hr;
    caption = std::move(made);
    captionStart = 0;
    captionLength = static_cast<std::uint32_t>(title.size());
  }
  // A captionSize of 0 keeps the format's own size. The size must be set before the metrics are
  // read, or the height would belong to the old one.
  if (captionSize > 0) caption->set_font_size(captionSize, {captionStart, captionLength});
  dwrite::text_metrics metrics;
  HRESULT hr = caption->get_metrics(metrics);
  if (platform::failed(hr)) return hr;
  // The caption is left out once the thumbnail has faded to 0.7 or below.
  if (opacity > 0.7f && renderingParams->shadowBrush) {
    auto& brush = renderingParams->shadowBrush;
    brush->set_opacity(opacity);
    caption->set_max_width(std::max(width, 0.0f));
    float height = metrics.height;
    // Limits the caption to two lines: a height of 48 over 3 lines becomes 32, and the clip option
    // cuts off the rest.
    if (metrics.line_count > 2) height = metrics.height * 2 / static_cast<float>(metrics.line_count);
    caption->set_max_height(height);
    target->draw_text_layout({rect.left, rect.bottom}, caption.get(), brush.get(), d2d::draw_text_options_clip);
  }
  return S_OK;
}

}  // namespace ozn::filepicker
