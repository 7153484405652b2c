// Path geometries of elliptical arcs, measured by number: lengths, points along
// them, bounds, transforms, and the recording rules of their sinks.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>

#include "platform/d2d/d2d.h"

namespace d2d_test {
namespace {

namespace d2d = platform::d2d;
using platform::S_OK;
// Builds small path geometries through a sink and compares what they report with values worked out
// from circle and ellipse formulas. A path must be created, opened, recorded and successfully
// closed before it can be measured. arc_path runs that sequence for one arc, while tests of the
// sequence itself start from new_path. Two tables drive the parameterised tests: arcs with their
// expected measurements, and faulty recordings with the code close must return. The y axis points
// down, so clockwise is as seen on the screen.
constexpr float pi = std::numbers::pi_v<float>;

// Returns a path that has not been opened yet. The local factory reference ends with this call, so
// the path has to work without the test holding the factory. The checks are EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
std::shared_ptr<d2d::path_geometry> new_path() {
  std::shared_ptr<d2d::factory> factory;
  EXPECT_EQ(d2d::create_factory(d2d::factory_type::multi_threaded, factory), S_OK);
  std::shared_ptr<d2d::path_geometry> path;
  EXPECT_EQ(factory->create_path_geometry(path), S_OK);
  return path;
}

// One figure of one arc.
std::shared_ptr<d2d::path_geometry> arc_path(d2d::point_2f start, const d2d::arc_segment& arc,
                                             d2d::figure_end end = d2d::figure_end::open) {
  auto path = new_path();
  std::shared_ptr<d2d::geometry_sink> sink;
  EXPECT_EQ(path->open(sink), S_OK);
  sink->set_fill_mode(d2d::fill_mode::winding);
  sink->begin_figure(start, d2d::figure_begin::filled);
  sink->add_arc(arc);
  sink->end_figure(end);
  EXPECT_EQ(sink->close(), S_OK);
  return path;
}

// The arc initialisers run end point, radii, rotation in degrees, sweep, size. The arc's own start
// is not among them: it is the figure's current point, here `start`.
struct arc_case {
  const char* name;
  d2d::point_2f start;
  d2d::arc_segment arc;
  d2d::figure_end end;
  float length;
  d2d::point_2f middle;  // at half the length; NaN when not worked out
  d2d::rect_f bounds;
};

// gtest finds this by argument-dependent lookup and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const arc_case& c, std::ostream* out) { *out << c.name; }

constexpr auto cw = d2d::sweep_direction::clockwise;
constexpr auto ccw = d2d::sweep_direction::counter_clockwise;
constexpr auto small = d2d::arc_size::small;
constexpr auto large = d2d::arc_size::large;
constexpr auto open = d2d::figure_end::open;
// Must stay above arc_cases: both are initialised at run time, in order of definition within this
// file, and the table copies this value.
const float nan = std::nanf("");

// Ellipse perimeters by Ramanujan's second formula.
float perimeter(float a, float b) {
  // Zero for a circle, which leaves 2 * pi * a. For radii 100 and 50 it is 2500 / 22500 = 0.111,
  // giving a perimeter of about 484.4, so a quarter is 121.1 and a half 242.2.
  const float h = (a - b) * (a - b) / ((a + b) * (a + b));
  return pi * (a + b) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h)));
}

// From (0,0) to (50,50) with radius 50 the centre can be (50,0) or (0,50). Clockwise and large
// picks (50,0) and sweeps 270 degrees, 75 * pi long; small picks (0,50) and sweeps 90. The closed
// half circle is 257.1 long with its line, so its middle at 128.5 still lies on the arc, near
// (92.1, -27.0). Radii of 1 cannot span a chord of 100 and are scaled up to 50.
const arc_case arc_cases[] = {
    {"half_circle_clockwise_goes_over_the_top",
     {0, 0},
     {{100, 0}, {50, 50}, 0, cw, small},
     open,
     50 * pi,
     {50, -50},
     {0, -50, 100, 0}},
    {"half_circle_counter_clockwise_goes_under",
     {0, 0},
     {{100, 0}, {50, 50}, 0, ccw, small},
     open,
     50 * pi,
     {50, 50},
     {0, 0, 100, 50}},
    {"radii_too_small_grow_into_a_half_circle",
     {0, 0},
     {{100, 0}, {1, 1}, 0, cw, small},
     open,
     50 * pi,
     {50, -50},
     {0, -50, 100, 0}},
    {"quarter_ellipse",
     {100, 0},
     {{0, 50}, {100, 50}, 0, cw, small},
     open,
     perimeter(100, 50) / 4,
     {nan, nan},
     {0, 0, 100, 50}},
    {"large_arc_takes_three_quarters",
     {0, 0},
     {{50, 50}, {50, 50}, 0, cw, large},
     open,
     75 * pi,
     {50 + 50 * std::numbers::sqrt2_v<float> / 2, -50 * std::numbers::sqrt2_v<float> / 2},
     {0, -50, 100, 50}},
    {"small_arc_takes_one_quarter",
     {0, 0},
     {{50, 50}, {50, 50}, 0, cw, small},
     open,
     25 * pi,
     {50 * std::numbers::sqrt2_v<float> / 2, 50 - 50 * std::numbers::sqrt2_v<float> / 2},
     {0, 0, 50, 50}},
    {"rotated_ellipse_stands_upright",
     {0, -100},
     {{0, 100}, {100, 50}, 90, cw, small},
     open,
     perimeter(100, 50) / 2,
     {50, 0},
     {0, -100, 50, 100}},
    {"zero_radius_is_a_straight_line", {0, 0}, {{100, 0}, {0, 50}, 0, cw, small}, open, 100, {50, 0}, {0, 0, 100, 0}},
    {"equal_end_points_make_no_arc", {10, 10}, {{10, 10}, {50, 50}, 0, cw, small}, open, 0, {10, 10}, {10, 10, 10, 10}},
    {"closed_figure_adds_the_line_back",
     {0, 0},
     {{100, 0}, {50, 50}, 0, cw, small},
     d2d::figure_end::closed,
     50 * pi + 100,
     {50 + 50 * std::cos(pi * (1 + (25 * pi + 50) / (50 * pi))), 50 * std::sin(pi*(1 + (25 * pi + 50) / (50 * pi)))},
     {0, -50, 100, 0}},
};

class arcs : public ::testing::TestWithParam<arc_case> {};

TEST_P(arcs, measure_as_the_ellipse_they_lie_on) {
  const arc_case& c = GetParam();
  auto path = arc_path(c.start, c.arc, c.end);

  // Starts at an impossible length so that the case expecting 0 fails if the output is not
  // written.
  float length = -1;
  ASSERT_EQ(path->compute_length(nullptr, 0.25f, length), S_OK);
  // The relative part allows about 0.16 on a half circle of 157.1; the fixed part keeps a
  // tolerance for the case of length 0.
  EXPECT_NEAR(length, c.length, c.length * 1e-3f + 1e-3f);

  d2d::point_2f point, tangent;
  ASSERT_EQ(path->compute_point_at_length(0, nullptr, 0.25f, point, &tangent), S_OK);
  EXPECT_NEAR(point.x, c.start.x, 1e-3);
  EXPECT_NEAR(point.y, c.start.y, 1e-3);
  // Holds for the arc with equal end points too: a path of no length still has to give a unit
  // tangent.
  EXPECT_NEAR(std::hypot(tangent.x, tangent.y), 1, 1e-4);
  // A comparison with NaN fails, so the quarter ellipse, which has no worked-out middle, skips
  // this check.
  if (!std::isnan(c.middle.x)) {
    ASSERT_EQ(path->compute_point_at_length(c.length / 2, nullptr, 0.25f, point, nullptr), S_OK);
    EXPECT_NEAR(point.x, c.middle.x, 0.5);
    EXPECT_NEAR(point.y, c.middle.y, 0.5);
  }
  // The line added by closing brings the path back to its start, so that is where its full length
  // ends.
  const d2d::point_2f end = c.end == open ? c.arc.point : c.start;
  ASSERT_EQ(path->compute_point_at_length(length, nullptr, 0.25f, point, nullptr), S_OK);
  EXPECT_NEAR(point.x, end.x, 1e-2);
  EXPECT_NEAR(point.y, end.y, 1e-2);

  d2d::rect_f bounds;
  ASSERT_EQ(path->get_bounds(nullptr, bounds), S_OK);
  EXPECT_NEAR(bounds.left, c.bounds.left, 0.3);
  EXPECT_NEAR(bounds.top, c.bounds.top, 0.3);
  EXPECT_NEAR(bounds.right, c.bounds.right, 0.3);
  EXPECT_NEAR(bounds.bottom, c.bounds.bottom, 0.3);
}

INSTANTIATE_TEST_SUITE_P(geometry, arcs, ::testing::ValuesIn(arc_cases),
                         [](const ::testing::TestParamInfo<arc_case>& info) { return info.param.name; });

TEST(geometry, a_flyers_path_runs_from_its_start_to_its_cell_and_points_clamp_to_the_ends) {
  // A thumbnail flying in from above the view's left edge to its cell.
  const d2d::point_2f from{10, -361}, to{530, 190};
  // Half the chord is (260, 275.5), too far for radii of 150 and 100. They grow by the square root
  // of (260/150)^2 + (275.5/100)^2, about 3.25, and the arc becomes half an ellipse.
  auto path = arc_path(from, {to, {150, 100}, 0, ccw, small});
  float length = 0;
  ASSERT_EQ(path->compute_length(nullptr, 0.25f, length), S_OK);
  EXPECT_GT(length, std::hypot(to.x - from.x, to.y - from.y));
  d2d::point_2f point, tangent;
  // Distances before the start or past the end are accepted and give the nearer end point, not an
  // error.
  for (const auto& [at, expected] : {std::pair{-50.0f, from}, {0.0f, from}, {length, to}, {length + 500, to}}) {
    ASSERT_EQ(path->compute_point_at_length(at, nullptr, 0.25f, point, &tangent), S_OK);
    EXPECT_NEAR(point.x, expected.x, 1e-2) << at;
    EXPECT_NEAR(point.y, expected.y, 1e-2) << at;
  }
  // Counter-clockwise on the screen from above-left: the path bulges to the lower left.
  ASSERT_EQ(path->compute_point_at_length(length / 2, nullptr, 0.25f, point, nullptr), S_OK);
  // Cross product of the chord with the vector from the start to the middle point. With y pointing
  // down, it is positive on the lower left of this chord: an offset of (0, 551) gives 520 * 551.
  const float side = (to.x - from.x) * (point.y - from.y) - (to.y - from.y) * (point.x - from.x);
  EXPECT_GT(side, 0);
}

TEST(geometry, tangents_follow_the_direction_of_travel) {
  auto path = arc_path({0, 0}, {{100, 0}, {50, 50}, 0, cw, small});
  d2d::point_2f point, tangent;
  // The fine tolerance matters for direction. A chord straying 0.01 from a circle of radius 50
  // leaves the tangent by about 0.02 radians, within the 0.05 allowed; at 0.25 it would be about
  // 0.1.
  ASSERT_EQ(path->compute_point_at_length(0, nullptr, 0.01f, point, &tangent), S_OK);
  EXPECT_NEAR(tangent.x, 0, 0.05);
  EXPECT_NEAR(tangent.y, -1, 0.01);
  ASSERT_EQ(path->compute_point_at_length(25 * pi, nullptr, 0.01f, point, &tangent), S_OK);
  EXPECT_NEAR(tangent.x, 1, 0.01);
  // Far beyond the length of 157, so this reads the tangent at the clamped end, where the arc
  // heads down.
  ASSERT_EQ(path->compute_point_at_length(1000, nullptr, 0.01f, point, &tangent), S_OK);
  EXPECT_NEAR(tangent.y, 1, 0.01);
}

TEST(geometry, transforms_apply_to_lengths_points_and_bounds) {
  auto path = arc_path({0, 0}, {{100, 0}, {50, 50}, 0, cw, small});
  // Maps x to 2x + 10 and y to 2y + 20, so the top of the arc at (50, -50) lands on (110, -80).
  const d2d::matrix_3x2f twice{2, 0, 0, 2, 10, 20};
  float length = 0;
  ASSERT_EQ(path->compute_length(&twice, 0.25f, length), S_OK);
  EXPECT_NEAR(length, 100 * pi, 0.2);
  d2d::point_2f point;
  // The distance is measured after the transform: 50 * pi is the whole untransformed arc but half
  // of the doubled one.
  ASSERT_EQ(path->compute_point_at_length(50 * pi, &twice, 0.25f, point, nullptr), S_OK);
  EXPECT_NEAR(point.x, 110, 0.5);
  EXPECT_NEAR(point.y, -80, 0.5);
  d2d::rect_f bounds;
  ASSERT_EQ(path->get_bounds(&twice, bounds), S_OK);
  EXPECT_NEAR(bounds.left, 10, 0.3);
  EXPECT_NEAR(bounds.top, -80, 0.3);
  EXPECT_NEAR(bounds.right, 210, 0.3);
  EXPECT_NEAR(bounds.bottom, 20, 0.3);
}

TEST(geometry, a_finer_tolerance_measures_closer_and_none_is_refused) {
  auto path = arc_path({0, 0}, {{100, 0}, {50, 50}, 0, cw, small});
  float coarse = 0, fine = 0;
  ASSERT_EQ(path->compute_length(nullptr, 5.0f, coarse), S_OK);
  ASSERT_EQ(path->compute_length(nullptr, 0.001f, fine), S_OK);
  // Chords cut inside the curve, so a looser tolerance gives a shorter length.
  EXPECT_LT(coarse, fine);
  EXPECT_NEAR(fine, 50 * pi, 1e-3);
  float length = 0;
  d2d::point_2f point;
  EXPECT_EQ(path->compute_length(nullptr, 0, length), platform::E_INVALIDARG);
  EXPECT_EQ(path->compute_length(nullptr, nan, length), platform::E_INVALIDARG);
  EXPECT_EQ(path->compute_point_at_length(nan, nullptr, 0.25f, point, nullptr), platform::E_INVALIDARG);
}

TEST(geometry, figures_and_segments_are_counted_and_empty_paths_have_no_length) {
  auto path = new_path();
  std::shared_ptr<d2d::geometry_sink> sink;
  ASSERT_EQ(path->open(sink), S_OK);
  sink->begin_figure({0, 0}, d2d::figure_begin::filled);
  sink->add_arc({{10, 0}, {5, 5}, 0, cw, small});
  sink->add_arc({{20, 0}, {5, 5}, 0, cw, small});
  sink->end_figure(d2d::figure_end::closed);
  // A figure without segments still counts as a figure, but adds neither a segment nor length.
  sink->begin_figure({0, 50}, d2d::figure_begin::hollow);
  sink->end_figure(open);
  ASSERT_EQ(sink->close(), S_OK);
  std::uint32_t figures = 0, segments = 0;
  EXPECT_EQ(path->get_figure_count(figures), S_OK);
  EXPECT_EQ(path->get_segment_count(segments), S_OK);
  EXPECT_EQ(figures, 2u);
  // Two arcs plus the line that closes the first figure. That line also supplies the 20 in the
  // length below, next to two half circles of 5 * pi.
  EXPECT_EQ(segments, 3u);
  float length = 0;
  ASSERT_EQ(path->compute_length(nullptr, 0.25f, length), S_OK);
  EXPECT_NEAR(length, 10 * pi + 20, 0.05);

  auto empty = new_path();
  ASSERT_EQ(empty->open(sink), S_OK);
  ASSERT_EQ(sink->close(), S_OK);
  ASSERT_EQ(empty->compute_length(nullptr, 0.25f, length), S_OK);
  EXPECT_EQ(length, 0);
  d2d::point_2f point;
  // An empty path has a length of 0 but no point to return, so the two calls differ.
  EXPECT_EQ(empty->compute_point_at_length(0, nullptr, 0.25f, point, nullptr), platform::E_FAIL);
}

struct sink_case {
  const char* name;
  void (*record)(d2d::geometry_sink&);
  platform::HRESULT closed;
};

void PrintTo(const sink_case& c, std::ostream* out) { *out << c.name; }

// Recording calls report nothing themselves; the fault comes out at close. Several cases go on to
// end the figure properly, which shows that later valid calls do not clear an earlier fault.
const sink_case sink_cases[] = {
    {"arc_outside_a_figure",
     [](d2d::geometry_sink& s) {
       s.add_arc({{1, 1}, {1, 1}, 0, cw, small});
     },
     d2d::D2DERR_WRONG_STATE},
    {"figure_in_a_figure",
     [](d2d::geometry_sink& s) {
       s.begin_figure({0, 0}, d2d::figure_begin::filled);
       s.begin_figure({0, 0}, d2d::figure_begin::filled);
       s.end_figure(open);
     },
     d2d::D2DERR_WRONG_STATE},
    {"end_without_a_figure", [](d2d::geometry_sink& s) { s.end_figure(open); }, d2d::D2DERR_WRONG_STATE},
    {"figure_left_open",
     [](d2d::geometry_sink& s) {
       s.begin_figure({0, 0}, d2d::figure_begin::filled);
     },
     d2d::D2DERR_WRONG_STATE},
    {"start_not_a_number",
     [](d2d::geometry_sink& s) {
       s.begin_figure({nan, 0}, d2d::figure_begin::filled);
       s.end_figure(open);
     },
     d2d::D2DERR_BAD_NUMBER},
    {"arc_radius_not_a_number",
     [](d2d::geometry_sink& s) {
       s.begin_figure({0, 0}, d2d::figure_begin::filled);
       s.add_arc({{1, 1}, {nan, 1}, 0, cw, small});
       s.end_figure(open);
     },
     d2d::D2DERR_BAD_NUMBER},
};

class sinks : public ::testing::TestWithParam<sink_case> {};

TEST_P(sinks, keep_the_first_fault_until_close_and_leave_the_path_unmeasurable) {
  auto path = new_path();
  std::shared_ptr<d2d::geometry_sink> sink;
  ASSERT_EQ(path->open(sink), S_OK);
  GetParam().record(*sink);
  EXPECT_EQ(sink->close(), GetParam().closed);
  float length = 0;
  // Closing a faulty sink does not make the path readable: measuring it gives the same code as a
  // path that was not closed.
  EXPECT_EQ(path->compute_length(nullptr, 0.25f, length), d2d::D2DERR_WRONG_STATE);
}

INSTANTIATE_TEST_SUITE_P(geometry, sinks, ::testing::ValuesIn(sink_cases),
                         [](const ::testing::TestParamInfo<sink_case>& info) { return info.param.name; });

TEST(geometry, a_path_is_opened_once_and_measured_only_once_closed) {
  auto path = new_path();
  float length = 0;
  std::uint32_t count = 0;
  EXPECT_EQ(path->compute_length(nullptr, 0.25f, length), d2d::D2DERR_WRONG_STATE);
  std::shared_ptr<d2d::geometry_sink> sink, again;
  ASSERT_EQ(path->open(sink), S_OK);
  EXPECT_EQ(path->open(again), d2d::D2DERR_WRONG_STATE);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(path->get_figure_count(count), d2d::D2DERR_WRONG_STATE);
  ASSERT_EQ(sink->close(), S_OK);
  // The second close is refused without harming the finished path, which the next line still
  // measures.
  EXPECT_EQ(sink->close(), d2d::D2DERR_WRONG_STATE);
  EXPECT_EQ(path->compute_length(nullptr, 0.25f, length), S_OK);
}

}  // namespace
}  // namespace d2d_test
