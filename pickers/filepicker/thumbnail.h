#pragma once
// The pictures the Direct2D panes draw: one Thumbnail per item of the catalog, a
// MediaThumbnail in the media grid and a CarouselThumbnail in the carousel. A
// thumbnail knows its item, its rectangle in the pane (dips), its hover and
// selection state and the bitmap it shows; the pane's loader fills that bitmap in
// the background (the thumbnail is its AsyncItem) or, when the thumbnail is not
// deferred, it is made while drawing. Until a bitmap is there the pane's
// placeholder picture is drawn. All thumbnails of a pane draw through the pane's
// RenderingParams.
//
// Drawing, captions, rectangles and state belong to the pane's thread; the loader
// thread calls createBitmap, setBitmap, forgetBitmap, requestRedraw, load and
// release. The shown bitmap, the only field both touch, is guarded by the loader's
// Mutex.

#include <cstdint>
#include <memory>
#include <utility>

#include "pickers/filepicker/async_loader.h"
#include "pickers/ui/window.h"
#include "platform/d2d/d2d.h"
#include "platform/d2d/dwrite.h"
#include "shell/model/item.h"

namespace ozn::filepicker {

namespace d2d = platform::d2d;
namespace dwrite = platform::dwrite;

// What a pane shares with its thumbnails, filled when its device resources are made.
struct RenderingParams {
  std::shared_ptr<d2d::hwnd_render_target> renderTarget;
  std::shared_ptr<dwrite::text_layout> textLayout;  // the caption prototype (media grid only)
  std::shared_ptr<dwrite::text_format> textFormat;
  std::shared_ptr<d2d::solid_color_brush> shadowBrush;  // opaque black, also for captions
};

class Thumbnail : public AsyncItem, public Disposable, public std::enable_shared_from_this<Thumbnail> {
 public:
  // State bits.
  static constexpr std::int32_t kNormal = 1;
  static constexpr std::int32_t kHot = 2;
  static constexpr std::int32_t kSelected = 4;

  explicit Thumbnail(std::shared_ptr<shell::model::Item> item);
  ~Thumbnail() override;
  Thumbnail(const Thumbnail&) = delete;
  Thumbnail& operator=(const Thumbnail&) = delete;

  void setMutex(MutexPtr next) override;
  void setMemoryManager(std::shared_ptr<AsyncMemoryManager> manager) override;
  void setIndex(std::int32_t next) override { index_ = next; }
  std::int32_t index() const override { return index_; }
  virtual void setDeferred(bool flag) { deferred = flag; }
  std::pair<HRESULT, BitmapObject> createBitmap(std::uint32_t edge) override;
  HRESULT setBitmap(const BitmapObject& object) override;
  void forgetBitmap(const BitmapObject& object) override;
  HRESULT requestRedraw() override;
  HRESULT load(Zone zone, Level level) override;
  HRESULT release(Level level) override;
  virtual HRESULT draw() = 0;
  // Takes the shared text factory and makes the proxy (std::bad_weak_ptr when the
  // thumbnail is not held by a shared pointer).
  virtual HRESULT initialize();

  void setRenderingParams(std::shared_ptr<RenderingParams> params) { renderingParams = std::move(params); }
  void setWindow(ui::WindowPtr next) { window = std::move(next); }
  HRESULT shownBitmap(std::shared_ptr<d2d::bitmap>& out) const;
  void setBitmapIfEmpty(const std::shared_ptr<d2d::bitmap>& next);
  bool hot() const { return (state & kHot) != 0; }
  bool selected() const { return (state & kSelected) != 0; }
  void setStateBit(std::int32_t bit, bool on) { state = on ? (state | bit) : (state & ~bit); }

  MutexPtr mutex;
  ui::WindowPtr window;
  std::shared_ptr<d2d::bitmap> bitmap;
  std::shared_ptr<shell::model::Item> item;
  bool deferred = true;
  std::shared_ptr<dwrite::factory> dwriteFactory;
  std::shared_ptr<AsyncItemProxy> heldProxy();
  std::shared_ptr<AsyncItemProxy> proxy;
  std::int32_t state = kNormal;
  d2d::rect_f rect;
  std::shared_ptr<RenderingParams> renderingParams;
  float opacity = 1.0f;
  std::shared_ptr<dwrite::text_layout> caption;
  std::uint32_t captionStart = 0;
  std::uint32_t captionLength = 0;
  float captionSize = 0;
  std::shared_ptr<d2d::bitmap> placeholder;

 protected:
  void onDispose() override;
  // The bitmap to draw: the shown one, else (not deferred) one made now at `edge`,
  // else the placeholder; null when there is none of them.
  std::shared_ptr<d2d::bitmap> bitmapToDraw(std::uint32_t edge);

 private:
  std::int32_t index_ = 0;
};

class MediaThumbnail final : public Thumbnail {
 public:
  using Thumbnail::Thumbnail;
  static constexpr std::uint32_t kEdge = 256;

  HRESULT draw() override;
  // The picture fitted into the cell: the width kept and the bottom touched for a
  // landscape one, the height kept and centred for a portrait one.
  static d2d::rect_f fit(const d2d::rect_f& cell, d2d::size_f picture);
  // Where a tap selects the thumbnail: the cell and the caption drawn under it.
  d2d::rect_f hitArea() const;

 private:
  void drawShadow(d2d::rect_f r);
  void drawFrame();
  void drawCaption();
  HRESULT makeCaption();
};

class CarouselThumbnail final : public Thumbnail {
 public:
  using Thumbnail::Thumbnail;
  static constexpr std::uint32_t kEdge = 144;

  HRESULT draw() override;
};

}  // namespace ozn::filepicker
