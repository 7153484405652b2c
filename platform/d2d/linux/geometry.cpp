// Path geometries of the drawing layer: figures of elliptical arcs, measured
// on the polylines they flatten to.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/d2d/linux/internal.h"

namespace platform::d2d::detail {

namespace {

// Records figures made of elliptical arcs and answers questions about their bounds, length and
// points along them. A path is opened once, filled through its sink and readable only after the
// sink closes without an error. The measuring methods share flatten(), which turns each figure
// into a polyline: arcs are cut into chords in the path's own coordinates, finely enough for the
// transform's scale, and the points are transformed afterwards. Results are thus those of the
// polyline, close to the curve within the tolerance.
constexpr float default_tolerance = 0.25f;
// Enough segments for any arc on screen; a bound against absurd radii.
constexpr double max_segments_per_arc = 65536;

// An arc stores just its end point; it starts where the previous arc ended, or at `start` for the
// first one.
struct figure {
  point_2f start;
  std::vector<arc_segment> arcs;
  bool closed = false;
};

struct vec {
  double x, y;
};

// The largest factor by which the transform stretches a length.
double stretch(const matrix_3x2f* m) {
  if (!m) return 1;
  // This is the larger singular value of the 2 by 2 part. For a scale of 3 by 2, sum is 13 and det
  // 6, the inner root is 5, and sqrt((13 + 5) / 2) gives 3. The max guards against a slightly
  // negative difference from rounding when both stretches are equal.
  const double a = m->_11, b = m->_12, c = m->_21, d = m->_22;
  const double sum = a * a + b * b + c * c + d * d, det = a * d - b * c;
  return std::sqrt((sum + std::sqrt(std::max(0.0, sum * sum - 4 * det * det))) / 2);
}

vec apply(const matrix_3x2f* m, vec p) {
  if (!m) return p;
  return {p.x * m->_11 + p.y * m->_21 + m->_31, p.x * m->_12 + p.y * m->_22 + m->_32};
}

// Appends the points of an arc after `from` (which is already in `out`), in
// untransformed coordinates; the end point comes last.
void flatten_arc(vec from, const arc_segment& arc, double scale, double tolerance, std::vector<vec>& out) {
  const vec to{arc.point.x, arc.point.y};
  if (from.x == to.x && from.y == to.y) return;
  double rx = std::abs(arc.size.width), ry = std::abs(arc.size.height);
  // An ellipse without one of its radii degenerates to a straight line to the end point.
  if (rx == 0 || ry == 0) {
    out.push_back(to);
    return;
  }
  // The centre parameterisation of the endpoint form.
  const double phi = arc.rotation_angle * std::numbers::pi / 180.0;
  const double cp = std::cos(phi), sp = std::sin(phi);
  const double hx = (from.x - to.x) / 2, hy = (from.y - to.y) / 2;
  // Half the chord, turned into the ellipse's own axes.
  const double x1 = cp * hx + sp * hy, y1 = -sp * hx + cp * hy;
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // Above 1, the ellipse is too small to reach both points, and both radii grow by the same factor
  // until it just does. From (0, 0) to (10, 0) with radii of 2, lambda is 25 / 4 = 6.25, so the
  // radii become 5 and the arc a half circle.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  const bool large = arc.size_kind == arc_size::large, clockwise = arc.sweep == sweep_direction::clockwise;
  // Rounding can make num slightly negative when the radii were just enlarged; the max then puts
  // the centre at the chord's middle.
  double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  // Two ellipses of these radii pass through both points. The sign picks the centre whose arc
  // matches the requested size and direction.
  if (large == clockwise) coef = -coef;
  const double cx1 = coef * rx * y1 / ry, cy1 = -coef * ry * x1 / rx;
  const double cx = cp * cx1 - sp * cy1 + (from.x + to.x) / 2, cy = sp * cx1 + cp * cy1 + (from.y + to.y) / 2;
  const double theta = std::atan2((y1 - cy1) / ry, (x1 - cx1) / rx);
  double sweep = std::atan2((-y1 - cy1) / ry, (-x1 - cx1) / rx) - theta;
  // The difference of two atan2 results may run the wrong way round; a full turn brings it to the
  // requested direction. Clockwise is a growing angle because y points down.
  if (clockwise && sweep < 0) sweep += 2 * std::numbers::pi;
  if (!clockwise && sweep > 0) sweep -= 2 * std::numbers::pi;

  // Chords of an angle whose sagitta stays well within the tolerance, so that
  // lengths measured on them are close to the curve's too.
  const double r = std::max(rx, ry) * scale, sagitta = tolerance / 16;
  // A chord across an angle s leaves a sagitta of r * (1 - cos(s / 2)), solved here for s. With
  // tolerance 0.25 and r = 100, the sagitta is 0.015625 and the step about 0.0354 radians, so a
  // half circle takes 89 chords. An arc smaller than the sagitta gets quarter turns, which also
  // keeps acos within its domain.
  const double step = sagitta < r ? 2 * std::acos(1 - sagitta / r) : std::numbers::pi / 2;
  const double n = std::clamp(std::ceil(std::abs(sweep) / step), 1.0, max_segments_per_arc);
  for (int i = 1; i < static_cast<int>(n); ++i) {
    const double t = theta + sweep * i / n;
    out.push_back(
        {cx + rx * cp * std::cos(t) - ry * sp * std::sin(t), cy + rx * sp * std::cos(t) + ry * cp * std::sin(t)});
  }
  // The exact end point is stored rather than a computed one, so the next arc starts without
  // accumulated rounding.
  out.push_back(to);
}

class path final : public path_geometry, public std::enable_shared_from_this<path> {
 public:
  // Goes from empty to open in open(), and to closed when the sink succeeds. There is no way back,
  // so a path can be filled just once.
  enum class state { empty, open, closed };

  HRESULT open(std::shared_ptr<geometry_sink>& sink) override;

  HRESULT get_figure_count(std::uint32_t& count) const override {
    if (state_ != state::closed) return D2DERR_WRONG_STATE;
    count = static_cast<std::uint32_t>(figures_.size());
    return S_OK;
  }

  HRESULT get_segment_count(std::uint32_t& count) const override {
    if (state_ != state::closed) return D2DERR_WRONG_STATE;
    count = 0;
    // The line that closes a figure counts as a segment: three arcs in a closed figure make 4.
    for (const figure& f : figures_) count += static_cast<std::uint32_t>(f.arcs.size() + (f.closed ? 1 : 0));
    return S_OK;
  }

  HRESULT get_bounds(const matrix_3x2f* world, rect_f& bounds) const override {
    std::vector<std::vector<vec>> lines;
    const HRESULT hr = flatten(world, default_tolerance, lines);
    if (failed(hr)) return hr;
    bool any = false;
    double l = 0, t = 0, r = 0, b = 0;
    for (const auto& line : lines)
      for (const vec& p : line) {
        l = any ? std::min(l, p.x) : p.x, r = any ? std::max(r, p.x) : p.x;
        t = any ? std::min(t, p.y) : p.y, b = any ? std::max(b, p.y) : p.y;
        any = true;
      }
    // An empty geometry has inverted infinite bounds, so that it joins others.
    bounds = any ? rect_f{float(l), float(t), float(r), float(b)} : rect_f{INFINITY, INFINITY, -INFINITY, -INFINITY};
    return S_OK;
  }

  HRESULT compute_length(const matrix_3x2f* world, float tolerance, float& length) const override {
    std::vector<std::vector<vec>> lines;
    const HRESULT hr = flatten(world, tolerance, lines);
    if (failed(hr)) return hr;
    double sum = 0;
    for (const auto& line : lines)
      for (std::size_t i = 1; i < line.size(); ++i)
        sum += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    length = static_cast<float>(sum);
    return S_OK;
  }

  HRESULT compute_point_at_length(float length, const matrix_3x2f* world, float tolerance, point_2f& point,
                                  point_2f* unit_tangent) const override {
    if (!finite(length)) return E_INVALIDARG;
    std::vector<std::vector<vec>> lines;
    const HRESULT hr = flatten(world, tolerance, lines);
    if (failed(hr)) return hr;
    // Without a figure there is no point to return.
    if (lines.empty()) return E_FAIL;
    // A negative length means the start of the path.
    double left = std::max(0.0f, length);
    vec at = lines.front().front(), tangent{1, 0};
    bool tangent_known = false;
    for (const auto& line : lines) {
      at = line.front();
      for (std::size_t i = 1; i < line.size(); ++i) {
        const vec a = line[i - 1], b = line[i];
        const double d = std::hypot(b.x - a.x, b.y - a.y);
        // Repeated points, such as a closing line of no length, have no direction and would divide
        // by zero.
        if (d == 0) continue;
        tangent = {(b.x - a.x) / d, (b.y - a.y) / d};
        tangent_known = true;
        // A length that falls exactly on a joint takes the tangent of the chord before it. Figures
        // are walked one after another, and the gaps between them add nothing to the length.
        if (left <= d) {
          point = {float(a.x + tangent.x * left), float(a.y + tangent.y * left)};
          if (unit_tangent) *unit_tangent = {float(tangent.x), float(tangent.y)};
          return S_OK;
        }
        left -= d;
        at = b;
      }
    }
    // The length exceeds the path: the answer is its last point with the last known tangent, or
    // (1, 0) if nothing had a direction.
    point = {float(at.x), float(at.y)};
    if (unit_tangent) *unit_tangent = tangent_known ? point_2f{float(tangent.x), float(tangent.y)} : point_2f{1, 0};
    return S_OK;
  }

  // What the sink records.
  state state_ = state::empty;
  fill_mode fill_ = fill_mode::alternate;
  std::vector<figure> figures_;

 private:
  // Each figure as a polyline in transformed coordinates.
  HRESULT flatten(const matrix_3x2f* world, float tolerance, std::vector<std::vector<vec>>& lines) const {
    if (state_ != state::closed) return D2DERR_WRONG_STATE;
    if (!finite(tolerance) || tolerance <= 0) return E_INVALIDARG;
    const double scale = stretch(world);
    for (const figure& f : figures_) {
      std::vector<vec> line{{f.start.x, f.start.y}};
      // flatten_arc takes the starting point by value because it appends to the same vector, which
      // may reallocate and leave a reference dangling.
      for (const arc_segment& arc : f.arcs) flatten_arc(line.back(), arc, scale, tolerance, line);
      // Closed before the transform, so the closing line is measured like the chords.
      if (f.closed) line.push_back(line.front());
      for (vec& p : line) p = apply(world, p);
      lines.push_back(std::move(line));
    }
    return S_OK;
  }
};

// Its recording methods return nothing, so the first error is kept and reported by close(). It
// shares ownership of the path, which stays alive while it is being filled.
class path_sink final : public geometry_sink {
 public:
  explicit path_sink(std::shared_ptr<path> target) : path_(std::move(target)) {}

  void set_fill_mode(fill_mode mode) override {
    if (!writable() || in_figure_) return fail(D2DERR_WRONG_STATE);
    if (mode != fill_mode::alternate && mode != fill_mode::winding) return fail(E_INVALIDARG);
    path_->fill_ = mode;
  }

  void begin_figure(point_2f start, figure_begin) override {
    if (!writable() || in_figure_) return fail(D2DERR_WRONG_STATE);
    if (!finite(start)) return fail(D2DERR_BAD_NUMBER);
    path_->figures_.push_back({start, {}, false});
    in_figure_ = true;
  }

  void add_arc(const arc_segment& arc) override {
    if (!writable() || !in_figure_) return fail(D2DERR_WRONG_STATE);
    if (!finite(arc.point) || !finite(arc.size.width) || !finite(arc.size.height) || !finite(arc.rotation_angle))
      return fail(D2DERR_BAD_NUMBER);
    path_->figures_.back().arcs.push_back(arc);
  }

  void end_figure(figure_end end) override {
    if (!writable() || !in_figure_) return fail(D2DERR_WRONG_STATE);
    path_->figures_.back().closed = end == figure_end::closed;
    in_figure_ = false;
  }

  HRESULT close() override {
    if (!writable()) return D2DERR_WRONG_STATE;
    if (in_figure_) fail(D2DERR_WRONG_STATE);
    closed_ = true;
    // After an error the figures are dropped and the path stays in the open state, so it can be
    // neither read nor opened again.
    if (failed(error_)) {
      path_->figures_.clear();
      return error_;
    }
    path_->state_ = path::state::closed;
    return S_OK;
  }

 private:
  bool writable() const { return !closed_; }
  void fail(HRESULT hr) {
    if (succeeded(error_)) error_ = hr;
  }

  std::shared_ptr<path> path_;
  bool in_figure_ = false;
  bool closed_ = false;
  HRESULT error_ = S_OK;
};

// shared_from_this needs the path to be owned by a shared_ptr, as make_path_geometry arranges.
HRESULT path::open(std::shared_ptr<geometry_sink>& sink) {
  sink.reset();
  if (state_ != state::empty) return D2DERR_WRONG_STATE;
  state_ = state::open;
  sink = std::make_shared<path_sink>(shared_from_this());
  return S_OK;
}

}  // namespace

std::shared_ptr<path_geometry> make_path_geometry() { return std::make_shared<path>(); }

}  // namespace platform::d2d::detail
