// The drawing layer's render target: frames drawn with cairo on a target
// surface, in device-independent units scaled by the target's DPI.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/d2d/linux/internal.h"
#include "platform/d2d/surface.h"

namespace platform::d2d {

// Draws shapes, bitmaps and text onto a target surface between begin_draw and end_draw. Each
// drawing call checks its numbers, and begin_shape then saves the cairo state and sets the DPI
// scale and world transform; the brush becomes the source, the shape is drawn and the state is
// restored. Drawing calls return nothing: the first error is kept in error_ and comes back from
// end_draw. The matrix functions ahead of the class treat points as row vectors, so in a product
// the left matrix acts first.
matrix_3x2f matrix_3x2f::rotation(float degrees, point_2f center) {
  const double a = degrees * std::numbers::pi / 180.0;
  const auto c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
  return {c, s, -s, c, center.x - center.x * c + center.y * s, center.y - center.x * s - center.y * c};
}

// Moving by (10, 0) and then scaling by 2 gives _31 = 10 * 2 = 20, so the point (1, 0) lands at 1
// * 2 + 20 = 22, the same as (1 + 10) * 2.
matrix_3x2f matrix_3x2f::operator*(const matrix_3x2f& n) const {
  return {_11 * n._11 + _12 * n._21, _11 * n._12 + _12 * n._22,         _21 * n._11 + _22 * n._21,
          _21 * n._12 + _22 * n._22, _31 * n._11 + _32 * n._21 + n._31, _31 * n._12 + _32 * n._22 + n._32};
}

namespace {

using detail::finite;

// The path of a rounded rectangle, radii cut to half its sides; elliptical
// corners are unit arcs stretched by the radii.
void rounded_rect_path(cairo_t* cr, const rounded_rect& r) {
  const double left = std::min(r.rect.left, r.rect.right), right = std::max(r.rect.left, r.rect.right);
  const double top = std::min(r.rect.top, r.rect.bottom), bottom = std::max(r.rect.top, r.rect.bottom);
  // A radius of 30 on a rectangle 40 wide is cut to 20, so opposite corners meet without
  // overlapping. Negative radii become 0.
  const double rx = std::clamp<double>(r.radius_x, 0, (right - left) / 2);
  const double ry = std::clamp<double>(r.radius_y, 0, (bottom - top) / 2);
  cairo_new_path(cr);
  // Also avoids a scale by zero below, which would put the cairo context in an error state for the
  // rest of the frame.
  if (rx == 0 || ry == 0) {
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    return;
  }
  // The scale is undone before the path is used, so a later stroke keeps an even width round the
  // corners. The path itself survives cairo_restore, as it is not part of the saved state.
  auto corner = [&](double cx, double cy, double from) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, from, from + std::numbers::pi / 2);
    cairo_restore(cr);
  };
  // The corners go clockwise from the top right. cairo_arc joins its start to the current point
  // with a line, which draws the sides in between; closing the path adds the last one.
  corner(right - rx, top + ry, -std::numbers::pi / 2);
  corner(right - rx, bottom - ry, 0);
  corner(left + rx, bottom - ry, std::numbers::pi / 2);
  corner(left + rx, top + ry, std::numbers::pi);
  cairo_close_path(cr);
}

bool finite(const rounded_rect& r) { return finite(r.rect) && finite(r.radius_x) && finite(r.radius_y); }

class surface_render_target final : public hwnd_render_target {
 public:
  surface_render_target(std::shared_ptr<target_surface> surface, float dpi_x, float dpi_y)
      : surface_(std::move(surface)), dpi_x_(dpi_x), dpi_y_(dpi_y) {}
  // Releases the context of a frame that was begun and not ended. This runs before surface_ is
  // released.
  ~surface_render_target() override { end_cairo(); }
  surface_render_target(const surface_render_target&) = delete;
  surface_render_target& operator=(const surface_render_target&) = delete;

  HRESULT create_bitmap_from_wic_bitmap(platform::wic::bitmap_source* source,
                                        std::shared_ptr<bitmap>& result) override {
    return detail::make_bitmap(source, result);
  }
  HRESULT create_solid_color_brush(const color_f& color, std::shared_ptr<solid_color_brush>& result) override {
    return detail::make_solid_brush(color, result);
  }
  HRESULT create_gradient_stop_collection(std::span<const gradient_stop> stops, gamma g, extend_mode extend,
                                          std::shared_ptr<gradient_stop_collection>& result) override {
    return detail::make_stop_collection(stops, g, extend, result);
  }
  HRESULT create_linear_gradient_brush(const linear_gradient_brush_properties& properties,
                                       const std::shared_ptr<gradient_stop_collection>& stops,
                                       std::shared_ptr<linear_gradient_brush>& result) override {
    return detail::make_linear_brush(properties, stops, result);
  }
  HRESULT create_radial_gradient_brush(const radial_gradient_brush_properties& properties,
                                       const std::shared_ptr<gradient_stop_collection>& stops,
                                       std::shared_ptr<radial_gradient_brush>& result) override {
    return detail::make_radial_brush(properties, stops, result);
  }

  void begin_draw() override {
    // A second begin leaves the running frame as it is, and end_draw reports the mistake.
    if (drawing_) {
      fail(D2DERR_WRONG_STATE);
      return;
    }
    drawing_ = true;
    error_ = S_OK;
    lost_ = false;
    cairo_surface_t* surface = surface_->begin_frame();
    if (!surface) {
      // The frame still counts as begun, so the caller's end_draw pairs up and asks for a new
      // target. Until then cr_ is null and shapes draw nothing.
      lost_ = true;
      return;
    }
    cr_ = cairo_create(surface);
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) fail(E_OUTOFMEMORY);
  }

  HRESULT end_draw() override {
    if (!drawing_) return D2DERR_WRONG_STATE;
    drawing_ = false;
    if (lost_) return D2DERR_RECREATE_TARGET;
    // A cairo context keeps its first error, so one look at the end covers the whole frame. It
    // must come before end_cairo destroys the context.
    if (cr_ && cairo_status(cr_) != CAIRO_STATUS_SUCCESS) fail(E_FAIL);
    end_cairo();
    // The frame is presented even after a drawing error, once the context is gone and its output
    // flushed.
    const HRESULT presented = surface_->end_frame();
    // A lost target outranks drawing errors, since the caller has to recreate it in either case.
    if (presented == D2DERR_RECREATE_TARGET) return presented;
    return failed(error_) ? error_ : presented;
  }

  // Kept from one frame to the next; begin_draw does not reset it.
  void set_transform(const matrix_3x2f& transform) override { world_ = transform; }
  matrix_3x2f get_transform() const override { return world_; }

  size_f get_size() const override {
    const size_u pixels = surface_->pixel_size();
    // 1920 pixels at 144 DPI are 1920 * 96 / 144 = 1280 units. The DPI must not be zero, which
    // create_surface_render_target sees to.
    return {pixels.width * 96.0f / dpi_x_, pixels.height * 96.0f / dpi_y_};
  }
  size_u get_pixel_size() const override { return surface_->pixel_size(); }
  void get_dpi(float& dpi_x, float& dpi_y) const override {
    dpi_x = dpi_x_;
    dpi_y = dpi_y_;
  }

  void fill_rectangle(const rect_f& r, brush* b) override {
    if (!finite(r)) return fail(D2DERR_BAD_NUMBER);
    paint(b, [&] {
      cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
      cairo_fill(cr_);
    });
  }

  void fill_rounded_rectangle(const rounded_rect& r, brush* b) override {
    if (!finite(r)) return fail(D2DERR_BAD_NUMBER);
    paint(b, [&] {
      rounded_rect_path(cr_, r);
      cairo_fill(cr_);
    });
  }

  void draw_rounded_rectangle(const rounded_rect& r, brush* b, float stroke_width) override {
    if (!finite(r) || !finite(stroke_width)) return fail(D2DERR_BAD_NUMBER);
    if (stroke_width <= 0) return;
    paint(b, [&] {
      rounded_rect_path(cr_, r);
      cairo_set_line_width(cr_, stroke_width);
      cairo_stroke(cr_);
    });
  }

  void fill_ellipse(const ellipse& e, brush* b) override {
    if (!finite(e.point) || !finite(e.radius_x) || !finite(e.radius_y)) return fail(D2DERR_BAD_NUMBER);
    // A flat ellipse has no area, and scaling by zero would put the context in error.
    if (e.radius_x == 0 || e.radius_y == 0) return;
    paint(b, [&] {
      cairo_new_path(cr_);
      cairo_save(cr_);
      cairo_translate(cr_, e.point.x, e.point.y);
      cairo_scale(cr_, std::abs(e.radius_x), std::abs(e.radius_y));
      cairo_arc(cr_, 0, 0, 1, 0, 2 * std::numbers::pi);
      cairo_restore(cr_);
      cairo_fill(cr_);
    });
  }

  void draw_bitmap(bitmap* image, const rect_f* destination, float opacity, bitmap_interpolation_mode mode) override {
    // The cast crosses from the public interface to the pixels, and also yields null for a null
    // image or for a bitmap of another kind.
    auto* pixels = dynamic_cast<const detail::bitmap_pixels*>(image);
    if (!pixels) return fail(E_INVALIDARG);
    const size_u size = image->get_pixel_size();
    const size_f dips = image->get_size();
    const rect_f d = destination ? *destination : rect_f{0, 0, dips.width, dips.height};
    if (!finite(d) || !finite(opacity)) return fail(D2DERR_BAD_NUMBER);
    if (d.right == d.left || d.bottom == d.top || opacity <= 0) return;
    if (!begin_shape()) return;
    cairo_translate(cr_, d.left, d.top);
    // From here one unit is one image pixel: 64 pixels drawn 16 units wide scale by 0.25. A
    // destination with right less than left gives a negative scale and mirrors the picture.
    cairo_scale(cr_, (d.right - d.left) / size.width, (d.bottom - d.top) / size.height);
    cairo_rectangle(cr_, 0, 0, size.width, size.height);
    // Painting covers the whole clip, and the padding set below has no edge of its own, so the
    // clip is what confines the picture to its destination.
    cairo_clip(cr_);
    cairo_set_source_surface(cr_, pixels->surface(), 0, 0);
    // The filter and extend mode belong to the pattern that cairo_set_source_surface has just
    // made, so they are set after it.
    cairo_pattern_t* source = cairo_get_source(cr_);
    cairo_pattern_set_filter(
        source, mode == bitmap_interpolation_mode::nearest_neighbor ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    // Without padding, bilinear filtering would blend the border pixels with transparent ones
    // outside the image and fade its edges.
    cairo_pattern_set_extend(source, CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr_, std::min(opacity, 1.0f));
    cairo_restore(cr_);
  }

  void draw_text_layout(point_2f origin, platform::dwrite::text_layout* layout, brush* b,
                        draw_text_options options) override {
    auto* painter = dynamic_cast<const platform::dwrite::detail::layout_painter*>(layout);
    if (!painter) return fail(E_INVALIDARG);
    if (!finite(origin)) return fail(D2DERR_BAD_NUMBER);
    paint(b, [&] {
      // Moves the text but not the brush: paint() has applied the brush already, so a gradient
      // stays in the target's coordinates wherever the text goes.
      cairo_translate(cr_, origin.x, origin.y);
      painter->paint(cr_, (options & draw_text_options_clip) != 0);
    });
  }

  window_state check_window_state() override {
    return surface_->occluded() ? window_state::occluded : window_state::none;
  }

  HRESULT resize(size_u pixel_size) override {
    // Refused during a frame, as the context is drawing on the current surface.
    if (drawing_) return D2DERR_WRONG_STATE;
    return surface_->resize(pixel_size);
  }

 private:
  void fail(HRESULT hr) {
    if (succeeded(error_)) error_ = hr;
  }

  void end_cairo() {
    if (!cr_) return;
    cairo_surface_t* surface = cairo_get_target(cr_);
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_flush(surface);
  }

  // Saves the state and sets the DPI scale and the world transform; false (and
  // nothing to restore) outside a frame, on a lost surface, or when the transform
  // squeezes everything flat, which draws nothing.
  bool begin_shape() {
    if (!cr_ || cairo_status(cr_) != CAIRO_STATUS_SUCCESS) return false;
    const cairo_matrix_t world = detail::to_cairo(world_);
    // cairo_matrix_invert overwrites its argument, so the test for a flat transform works on a
    // copy.
    cairo_matrix_t check = world;
    if (!finite(world_._11) || !finite(world_._12) || !finite(world_._21) || !finite(world_._22) ||
        !finite(world_._31) || !finite(world_._32)) {
      fail(D2DERR_BAD_NUMBER);
      return false;
    }
    if (cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS) return false;
    cairo_save(cr_);
    // cairo applies the latest transform to a point first, so the world transform acts in units
    // and the DPI scale turns the result into pixels. At 144 DPI, a shift of 10 units becomes 15
    // pixels.
    cairo_identity_matrix(cr_);
    cairo_scale(cr_, dpi_x_ / 96.0, dpi_y_ / 96.0);
    cairo_transform(cr_, &world);
    return true;
  }

  // The frame around a brushed shape: the brush is applied before the shape runs, in the space
  // begin_shape set up. The restore also undoes whatever the shape changed, such as a translation,
  // and is reached even when the brush refuses.
  template <class Shape>
  void paint(brush* b, Shape&& shape) {
    auto* source = dynamic_cast<const detail::paint_source*>(b);
    if (!source) return fail(E_INVALIDARG);
    if (!begin_shape()) return;
    if (source->apply(cr_))
      shape();
    else
      fail(D2DERR_BAD_NUMBER);
    cairo_restore(cr_);
  }

  std::shared_ptr<target_surface> surface_;
  float dpi_x_, dpi_y_;
  matrix_3x2f world_;
  cairo_t* cr_ = nullptr;
  bool drawing_ = false;
  bool lost_ = false;
  HRESULT error_ = S_OK;
};

}  // namespace

HRESULT create_surface_render_target(std::shared_ptr<target_surface> surface,
                                     const render_target_properties& properties,
                                     std::shared_ptr<hwnd_render_target>& result) {
  result.reset();
  if (!surface) return E_POINTER;
  float dpi_x = properties.dpi_x, dpi_y = properties.dpi_y;
  // Both DPI values are zero, meaning the desktop's, or neither is; a single zero is refused.
  if (!finite(dpi_x) || !finite(dpi_y) || dpi_x < 0 || dpi_y < 0 || (dpi_x == 0) != (dpi_y == 0)) return E_INVALIDARG;
  if (dpi_x == 0) {
    std::shared_ptr<factory> f;
    create_factory(factory_type::single_threaded, f);
    f->get_desktop_dpi(dpi_x, dpi_y);
  }
  result = std::make_shared<surface_render_target>(std::move(surface), dpi_x, dpi_y);
  return S_OK;
}

}  // namespace platform::d2d
