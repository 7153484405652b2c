// The canvas: an image surface behind a device context of the GDI layer.

#include "tests/support/gdi_canvas.h"

#include <cairo.h>

#include <algorithm>
#include <memory>

#include "platform/gdi/device_context.h"

namespace quillet::testing {

namespace gdi = platform::gdi;

namespace {

// Owns the cairo context but only borrows the surface, whose size it reads on request; the canvas
// that created the surface must outlive it.
class ImageBacking final : public gdi::Backing {
 public:
  ImageBacking(cairo_surface_t* surface, int dpi) : cr_(cairo_create(surface)), surface_(surface), dpi_(dpi) {}
  ~ImageBacking() override { cairo_destroy(cr_); }
  _cairo* context() override { return cr_; }
  int dpi_x() const override { return dpi_; }
  int dpi_y() const override { return dpi_; }
  int width() const override { return cairo_image_surface_get_width(surface_); }
  int height() const override { return cairo_image_surface_get_height(surface_); }

 private:
  cairo_t* cr_;
  cairo_surface_t* surface_;
  int dpi_;
};

}  // namespace

GdiCanvas::GdiCanvas(int width, int height, int dpi)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)) {
  dc_ = gdi::create_dc(std::make_unique<ImageBacking>(surface_, dpi));
  cairo_t* cr = gdi::context_of(dc_);
  // A new image surface starts zeroed, which is black here; without this white fill, ink() would
  // count untouched pixels as drawn.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
}

GdiCanvas::~GdiCanvas() {
  // The context goes before the surface, because its backing holds a bare pointer to that surface.
  gdi::delete_dc(dc_);
  cairo_surface_destroy(surface_);
}

int GdiCanvas::width() const { return cairo_image_surface_get_width(surface_); }
int GdiCanvas::height() const { return cairo_image_surface_get_height(surface_); }

std::uint32_t GdiCanvas::pixel(int x, int y) const {
  // Drawing still pending in cairo must reach memory before the bytes are read directly. Neither
  // coordinate is checked, so both must lie inside the canvas.
  cairo_surface_flush(surface_);
  const unsigned char* row = cairo_image_surface_get_data(surface_) +
                             static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_);
  // The top byte of an RGB24 pixel is undefined, so it is masked off.
  return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
}

int GdiCanvas::gray(int x, int y) const {
  const std::uint32_t p = pixel(x, y);
  return static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
}

gdi::RECT GdiCanvas::ink(const gdi::RECT& within) const {
  // Starts inside out, so the first dark pixel sets all four edges: within {0, 0, 10, 10} starts
  // as {10, 10, 0, 0}, and a lone dark pixel at (3, 4) makes it {3, 4, 4, 5}.
  gdi::RECT box{within.right, within.bottom, within.left, within.top};
  const int right = std::min<int>(within.right, width()), bottom = std::min<int>(within.bottom, height());
  for (int y = std::max<int>(0, within.top); y < bottom; ++y)
    for (int x = std::max<int>(0, within.left); x < right; ++x)
      if (gray(x, y) < 128) {
        box.left = std::min<int>(box.left, x), box.top = std::min<int>(box.top, y);
        box.right = std::max<int>(box.right, x + 1), box.bottom = std::max<int>(box.bottom, y + 1);
      }
  return box;
}

}  // namespace quillet::testing
