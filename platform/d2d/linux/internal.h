#pragma once
// What the drawing layer's files share: how brushes, bitmaps and text layouts
// put themselves on a cairo context.

#include <cairo.h>

#include <cmath>
#include <memory>

#include "platform/d2d/d2d.h"
#include "platform/d2d/dwrite.h"
#include "platform/d2d/surface.h"

namespace platform::d2d::detail {

inline bool finite(float v) { return std::isfinite(v); }
inline bool finite(point_2f p) { return finite(p.x) && finite(p.y); }
inline bool finite(const rect_f& r) { return finite(r.left) && finite(r.top) && finite(r.right) && finite(r.bottom); }

inline cairo_matrix_t to_cairo(const matrix_3x2f& m) {
  cairo_matrix_t c;
  cairo_matrix_init(&c, m._11, m._12, m._21, m._22, m._31, m._32);
  return c;
}

// A brush as cairo's source, in the user space current when it is applied.
class paint_source {
 public:
  virtual ~paint_source() = default;
  // False when the brush's numbers can't describe a paint (not finite).
  virtual bool apply(cairo_t* cr) const = 0;
};

// A bitmap's pixels as a cairo surface.
class bitmap_pixels {
 public:
  virtual ~bitmap_pixels() = default;
  virtual cairo_surface_t* surface() const = 0;
};

// The brushes (brushes.cpp).
HRESULT make_solid_brush(const color_f& color, std::shared_ptr<solid_color_brush>& result);
HRESULT make_stop_collection(std::span<const gradient_stop> stops, gamma g, extend_mode extend,
                             std::shared_ptr<gradient_stop_collection>& result);
HRESULT make_linear_brush(const linear_gradient_brush_properties& properties,
                          const std::shared_ptr<gradient_stop_collection>& stops,
                          std::shared_ptr<linear_gradient_brush>& result);
HRESULT make_radial_brush(const radial_gradient_brush_properties& properties,
                          const std::shared_ptr<gradient_stop_collection>& stops,
                          std::shared_ptr<radial_gradient_brush>& result);

// A bitmap of the premultiplied BGRA rows of a 32bppPBGRA or 32bppBGR source (bitmap.cpp).
HRESULT make_bitmap(platform::wic::bitmap_source* source, std::shared_ptr<bitmap>& result);

// A path geometry (geometry.cpp).
std::shared_ptr<path_geometry> make_path_geometry();

// The window's surface through the window layer's opener (surface.cpp).
HRESULT open_window_surface(platform::ui::HWND__* window, size_u pixel_size, std::shared_ptr<target_surface>& result);

}  // namespace platform::d2d::detail

namespace platform::dwrite::detail {

// A text layout as pango draws it.
class layout_painter {
 public:
  virtual ~layout_painter() = default;
  // Shows the text with the current source; the box starts at the current point
  // (0, 0) of the user space. Clips to the box when asked.
  virtual void paint(cairo_t* cr, bool clip) const = 0;
};

}  // namespace platform::dwrite::detail
