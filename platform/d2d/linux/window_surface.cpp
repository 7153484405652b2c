// The window layer's drawing surfaces behind window render targets: a frame is
// drawn into an image surface of the target's size and, when it ends, copied onto
// the window through the window layer's drawing calls, which clip it to what of
// the window can be seen and put it on the screen. A window that is gone loses the
// surface; one that cannot be seen is occluded.

#include "platform/ui/window_surface.h"

#include <cairo.h>

#include "platform/d2d/surface.h"

namespace platform::d2d {

namespace {

class window_target_surface final : public target_surface {
 public:
  window_target_surface(ui::HWND window, size_u size) : window_(window), size_(size) { make(); }
  ~window_target_surface() override {
    if (image_) cairo_surface_destroy(image_);
  }
  window_target_surface(const window_target_surface&) = delete;
  window_target_surface& operator=(const window_target_surface&) = delete;

  _cairo_surface* begin_frame() override {
    if (!ui::is_window(window_) || cairo_surface_status(image_) != CAIRO_STATUS_SUCCESS) return nullptr;
    return image_;
  }

  HRESULT end_frame() override {
    cairo_surface_flush(image_);
    cairo_t* cr = ui::begin_window_drawing(window_);
    if (cr == nullptr) return D2DERR_RECREATE_TARGET;
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image_, 0, 0);
    cairo_paint(cr);
    ui::end_window_drawing(window_, cr);
    return S_OK;
  }

  HRESULT resize(size_u pixel_size) override {
    if (pixel_size.width > 32767 || pixel_size.height > 32767) return E_INVALIDARG;
    size_ = pixel_size;
    make();
    return S_OK;
  }

  size_u pixel_size() const override { return size_; }
  bool occluded() const override { return !ui::window_drawing_shows(window_); }

 private:
  void make() {
    if (image_) cairo_surface_destroy(image_);
    image_ =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(size_.width), static_cast<int>(size_.height));
  }

  ui::HWND window_;
  size_u size_;
  cairo_surface_t* image_ = nullptr;
};

}  // namespace

void install_window_surfaces() {
  set_window_surface_opener([](ui::HWND__* window, size_u size, std::shared_ptr<target_surface>& result) {
    result.reset();
    if (!ui::is_window(window)) return E_INVALIDARG;
    result = std::make_shared<window_target_surface>(window, size);
    return S_OK;
  });
}

}  // namespace platform::d2d
