// Brushes and gradient stops of the drawing layer as cairo sources.

#include <algorithm>
#include <vector>

#include "platform/d2d/linux/internal.h"

namespace platform::d2d::detail {

namespace {

// Turns brush settings into the source of a cairo context each time something is drawn. A brush
// stores plain numbers, and apply() checks them, builds the colour or pattern and hands it to
// cairo, so a setter takes effect at the next draw. The gradient brushes share a stop collection,
// sorted once when it is made, and multiply their opacity into the stops while building the
// pattern. The make functions at the end refuse empty stop lists, which the gradient code relies
// on.
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

class stop_collection final : public gradient_stop_collection {
 public:
  explicit stop_collection(std::vector<gradient_stop> stops) : stops_(std::move(stops)) {}
  std::span<const gradient_stop> stops() const override { return stops_; }

 private:
  std::vector<gradient_stop> stops_;
};

// Opacity scales alpha alone, as cairo takes colours that are not premultiplied: alpha 0.8 under
// opacity 0.5 is set as 0.4 with red, green and blue unchanged.
void set_color(cairo_t* cr, const color_f& c, float opacity) {
  cairo_set_source_rgba(cr, clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a) * opacity);
}

// Expects the stops in ascending order, as make_stop_collection leaves them. Positions outside 0
// to 1 are moved to the nearer end.
void add_stops(cairo_pattern_t* pattern, std::span<const gradient_stop> stops, float opacity) {
  for (const gradient_stop& s : stops)
    cairo_pattern_add_color_stop_rgba(pattern, clamp01(s.position), clamp01(s.color.r), clamp01(s.color.g),
                                      clamp01(s.color.b), clamp01(s.color.a) * opacity);
}

// Sets `pattern` (owned here) as the source; a pattern in error is refused.
bool set_pattern(cairo_t* cr, cairo_pattern_t* pattern) {
  const bool ok = cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS;
  if (ok) cairo_set_source(cr, pattern);
  // cairo_set_source takes its own reference, so dropping ours here frees the pattern only when it
  // was refused; otherwise it lives as long as the context uses it.
  cairo_pattern_destroy(pattern);
  return ok;
}

// Shared by the brushes: the opacity.
template <class Interface>
class brush_base : public Interface, public paint_source {
 public:
  // A value that is not finite falls back to fully opaque, so opacity_ stays within 0 to 1 and
  // apply() need not check it.
  void set_opacity(float opacity) override { opacity_ = finite(opacity) ? clamp01(opacity) : 1.0f; }
  float get_opacity() const override { return opacity_; }

 protected:
  float opacity_ = 1.0f;
};

class solid_brush final : public brush_base<solid_color_brush> {
 public:
  explicit solid_brush(const color_f& color) : color_(color) {}
  void set_color(const color_f& color) override { color_ = color; }
  color_f get_color() const override { return color_; }

  bool apply(cairo_t* cr) const override {
    // The constructor and set_color take any number, so this is where a NaN or infinity is caught;
    // the render target turns the false into an error of the frame.
    if (!finite(color_.r) || !finite(color_.g) || !finite(color_.b) || !finite(color_.a)) return false;
    // Qualified because the member set_color hides the namespace function of the same name.
    d2d::detail::set_color(cr, color_, opacity_);
    return true;
  }

 private:
  color_f color_;
};

// Gradients whose geometry is degenerate paint their last stop, as the far end of
// any gradient does.
class gradient_base {
 protected:
  explicit gradient_base(std::shared_ptr<gradient_stop_collection> stops) : stops_(std::move(stops)) {}
  // Calls back() on the stops, so the collection must not be empty; make_gradient ensures that.
  // Since the stops are sorted, back() is the one with the highest position.
  void apply_last(cairo_t* cr, float opacity) const { set_color(cr, stops_->stops().back().color, opacity); }

  std::shared_ptr<gradient_stop_collection> stops_;
};

class linear_brush final : public brush_base<linear_gradient_brush>, gradient_base {
 public:
  linear_brush(const linear_gradient_brush_properties& p, std::shared_ptr<gradient_stop_collection> stops)
      : gradient_base(std::move(stops)), start_(p.start_point), end_(p.end_point) {}

  void set_start_point(point_2f point) override { start_ = point; }
  void set_end_point(point_2f point) override { end_ = point; }
  point_2f get_start_point() const override { return start_; }
  point_2f get_end_point() const override { return end_; }

  bool apply(cairo_t* cr) const override {
    if (!finite(start_) || !finite(end_)) return false;
    // With both points equal there is no direction to run the gradient along.
    if (start_.x == end_.x && start_.y == end_.y) {
      apply_last(cr, opacity_);
      return true;
    }
    cairo_pattern_t* pattern = cairo_pattern_create_linear(start_.x, start_.y, end_.x, end_.y);
    add_stops(pattern, stops_->stops(), opacity_);
    // Beyond either end the nearest stop's colour goes on, which is the clamp mode, the one extend
    // mode make_stop_collection accepts.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    return set_pattern(cr, pattern);
  }

 private:
  point_2f start_, end_;
};

class radial_brush final : public brush_base<radial_gradient_brush>, gradient_base {
 public:
  radial_brush(const radial_gradient_brush_properties& p, std::shared_ptr<gradient_stop_collection> stops)
      : gradient_base(std::move(stops)), p_(p) {}

  void set_center(point_2f center) override { p_.center = center; }
  void set_gradient_origin_offset(point_2f offset) override { p_.gradient_origin_offset = offset; }
  void set_radius_x(float radius) override { p_.radius_x = radius; }
  void set_radius_y(float radius) override { p_.radius_y = radius; }
  point_2f get_center() const override { return p_.center; }
  point_2f get_gradient_origin_offset() const override { return p_.gradient_origin_offset; }
  float get_radius_x() const override { return p_.radius_x; }
  float get_radius_y() const override { return p_.radius_y; }

  // The gradient runs on a unit circle that the pattern matrix stretches to the
  // ellipse of the radii.
  bool apply(cairo_t* cr) const override {
    if (!finite(p_.center) || !finite(p_.gradient_origin_offset) || !finite(p_.radius_x) || !finite(p_.radius_y))
      return false;
    // A negative radius counts as its absolute value. Zero is handled before the divisions below.
    const float rx = std::abs(p_.radius_x), ry = std::abs(p_.radius_y);
    if (rx == 0 || ry == 0) {
      apply_last(cr, opacity_);
      return true;
    }
    // The gradient runs from a point, the origin offset measured in radii, to the unit circle
    // around (0, 0). An offset of 10 with a radius of 40 puts the starting point at 0.25.
    cairo_pattern_t* pattern =
        cairo_pattern_create_radial(p_.gradient_origin_offset.x / rx, p_.gradient_origin_offset.y / ry, 0, 0, 0, 1);
    add_stops(pattern, stops_->stops(), opacity_);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_matrix_t m;
    // A pattern matrix maps user space to pattern space, hence the inverse radii.
    // cairo_matrix_translate puts its shift before the scale, so with centre (100, 50) and radii
    // 40 and 20, the point (140, 50) becomes (40, 0) and then (1, 0), on the circle's edge.
    cairo_matrix_init_scale(&m, 1.0 / rx, 1.0 / ry);
    cairo_matrix_translate(&m, -p_.center.x, -p_.center.y);
    cairo_pattern_set_matrix(pattern, &m);
    return set_pattern(cr, pattern);
  }

 private:
  radial_gradient_brush_properties p_;
};

}  // namespace

// Accepts any colour; numbers that are not finite are refused when the brush is applied.
HRESULT make_solid_brush(const color_f& color, std::shared_ptr<solid_color_brush>& result) {
  result = std::make_shared<solid_brush>(color);
  return S_OK;
}

HRESULT make_stop_collection(std::span<const gradient_stop> stops, gamma g, extend_mode extend,
                             std::shared_ptr<gradient_stop_collection>& result) {
  result.reset();
  if (stops.empty() || g != gamma::gamma_2_2 || extend != extend_mode::clamp) return E_INVALIDARG;
  std::vector<gradient_stop> sorted(stops.begin(), stops.end());
  // The sort is stable so that stops at the same position keep the caller's order. Such a pair
  // makes a hard edge, and swapping it would swap the colours on either side.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const gradient_stop& a, const gradient_stop& b) { return a.position < b.position; });
  result = std::make_shared<stop_collection>(std::move(sorted));
  return S_OK;
}

namespace {

template <class Made, class Interface, class Properties>
HRESULT make_gradient(const Properties& properties, const std::shared_ptr<gradient_stop_collection>& stops,
                      std::shared_ptr<Interface>& result) {
  result.reset();
  // Keeps the rule that a gradient brush has at least one stop, which apply_last needs.
  if (!stops || stops->stops().empty()) return E_INVALIDARG;
  result = std::make_shared<Made>(properties, stops);
  return S_OK;
}

}  // namespace

HRESULT make_linear_brush(const linear_gradient_brush_properties& properties,
                          const std::shared_ptr<gradient_stop_collection>& stops,
                          std::shared_ptr<linear_gradient_brush>& result) {
  return make_gradient<linear_brush>(properties, stops, result);
}

HRESULT make_radial_brush(const radial_gradient_brush_properties& properties,
                          const std::shared_ptr<gradient_stop_collection>& stops,
                          std::shared_ptr<radial_gradient_brush>& result) {
  return make_gradient<radial_brush>(properties, stops, result);
}

}  // namespace platform::d2d::detail
