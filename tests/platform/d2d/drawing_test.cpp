// The drawing layer's render targets on memory surfaces: frames and their
// failures, brushes, shapes, transforms, DPI and bitmaps of decoded pictures, read
// back by pixel samples.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "cutl/io/com_stream.h"
#include "cutl/io/memory_stream.h"
#include "platform/d2d/d2d.h"
#include "platform/d2d/surface.h"
#include "platform/wic/imaging.h"

namespace d2d_test {
namespace {

namespace d2d = platform::d2d;
namespace wic = platform::wic;
using platform::S_OK;

// Draws small scenes on memory surfaces and checks single pixels as 0xAARRGGBB words against
// values that can be worked out by hand. The target fixture keeps a surface and a render target
// over it; frame wraps the drawing in begin_draw and end_draw, and at reads the surface
// afterwards. Drawing calls report nothing themselves, so their errors come out as the result of
// end_draw. Variants of the surface simulate loss and occlusion, and pictures built from words in
// memory feed the bitmap tests.
constexpr d2d::color_f red{1, 0, 0, 1};
constexpr d2d::color_f white{1, 1, 1, 1};
constexpr d2d::color_f black{0, 0, 0, 1};

// With shift 16, 0xFF336699 gives 0x33.
std::uint32_t channel(std::uint32_t pixel, int shift) { return (pixel >> shift) & 0xFF; }
std::uint32_t red_of(std::uint32_t p) { return channel(p, 16); }
std::uint32_t green_of(std::uint32_t p) { return channel(p, 8); }
std::uint32_t blue_of(std::uint32_t p) { return channel(p, 0); }

// A render target over a memory surface of the given pixels.
class target : public ::testing::Test {
 protected:
  // Replaces both the surface and the target, so a test can call it again for another size or DPI;
  // brushes should then be made anew. A DPI of 0 asks for the desktop's. A failed assertion leaves
  // only this function, not the test that called it.
  void make(std::uint32_t width, std::uint32_t height, float dpi = 0) {
    surface_ = std::make_shared<d2d::memory_surface>(d2d::size_u{width, height});
    ASSERT_EQ(d2d::create_surface_render_target(surface_, {dpi, dpi}, rt_), S_OK);
  }
  void SetUp() override { make(100, 80); }

  // A brush passed as solid(red).get() lives until the end of that full expression, so its pointer
  // is good for the one drawing call and must not be kept.
  std::shared_ptr<d2d::solid_color_brush> solid(d2d::color_f color) {
    std::shared_ptr<d2d::solid_color_brush> b;
    EXPECT_EQ(rt_->create_solid_color_brush(color, b), S_OK);
    return b;
  }
  std::shared_ptr<d2d::gradient_stop_collection> stops(d2d::color_f from, d2d::color_f to) {
    // The array ends with this function while the collection lives on in brushes. The position,
    // not the place in the list, decides which colour comes first.
    const d2d::gradient_stop list[] = {{1, to}, {0, from}};  // given out of order
    std::shared_ptr<d2d::gradient_stop_collection> c;
    EXPECT_EQ(rt_->create_gradient_stop_collection(list, d2d::gamma::gamma_2_2, d2d::extend_mode::clamp, c), S_OK);
    return c;
  }
  // One frame that paints the target white first.
  template <class Draw>
  platform::HRESULT frame(Draw&& draw) {
    rt_->begin_draw();
    // The size is in device-independent units, as the fill expects, so the white covers the whole
    // surface at any DPI. Tests with several frames rely on it to wipe what the frame before drew.
    const d2d::size_f size = rt_->get_size();
    rt_->fill_rectangle({0, 0, size.width, size.height}, solid(white).get());
    draw();
    return rt_->end_draw();
  }
  // Takes pixels, not device-independent units; the two differ once the DPI is not 96.
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return surface_->pixel(x, y); }

  std::shared_ptr<d2d::memory_surface> surface_;
  std::shared_ptr<d2d::hwnd_render_target> rt_;
};

TEST_F(target, fills_rectangles_in_device_independent_units_scaled_by_its_dpi) {
  // The right and bottom edges are exclusive: 10 to 20 fills pixels 10 to 19.
  EXPECT_EQ(frame([&] { rt_->fill_rectangle({10, 10, 20, 20}, solid(red).get()); }), S_OK);
  EXPECT_EQ(at(10, 10), 0xFFFF0000u);
  EXPECT_EQ(at(19, 19), 0xFFFF0000u);
  EXPECT_EQ(at(20, 20), 0xFFFFFFFFu);
  EXPECT_EQ(at(9, 15), 0xFFFFFFFFu);

  // 144 DPI is 1.5 pixels to the unit, so 150 x 120 pixels measure 100 x 80 units and the edges at
  // 10 and 20 fall on pixels 15 and 30.
  make(150, 120, 144);
  EXPECT_FLOAT_EQ(rt_->get_size().width, 100);
  EXPECT_FLOAT_EQ(rt_->get_size().height, 80);
  EXPECT_EQ(rt_->get_pixel_size().width, 150u);
  EXPECT_EQ(frame([&] { rt_->fill_rectangle({10, 10, 20, 20}, solid(red).get()); }), S_OK);
  EXPECT_EQ(at(15, 15), 0xFFFF0000u);
  EXPECT_EQ(at(29, 29), 0xFFFF0000u);
  EXPECT_EQ(at(30, 30), 0xFFFFFFFFu);
}

TEST_F(target, default_dpi_is_the_desktops) {
  std::shared_ptr<d2d::factory> factory;
  ASSERT_EQ(d2d::create_factory(d2d::factory_type::multi_threaded, factory), S_OK);
  float fx = 0, fy = 0, tx = 0, ty = 0;
  factory->get_desktop_dpi(fx, fy);
  // The fixture's target was made with a DPI of 0, so this reads the value it fell back to.
  rt_->get_dpi(tx, ty);
  EXPECT_EQ(fx, 96);
  EXPECT_EQ(tx, fx);
  EXPECT_EQ(ty, fy);
}

TEST_F(target, solid_brushes_blend_by_colour_alpha_and_brush_opacity) {
  auto brush = solid({0, 0, 1, 1});
  brush->set_opacity(0.5f);
  EXPECT_FLOAT_EQ(brush->get_opacity(), 0.5f);
  // Opacity is limited to 1, so 7 reads back as 1.
  brush->set_opacity(7);
  EXPECT_FLOAT_EQ(brush->get_opacity(), 1);
  brush->set_opacity(0.5f);
  auto translucent = solid({0, 0, 0, 0.5f});
  translucent->set_opacity(0.5f);
  EXPECT_EQ(frame([&] {
              rt_->fill_rectangle({0, 0, 10, 10}, brush.get());
              rt_->fill_rectangle({20, 0, 30, 10}, translucent.get());
            }),
            S_OK);
  // Half blue over white leaves blue at 255 and takes red to 127.5. For the second brush the
  // colour's alpha and the opacity multiply to 0.25, and 255 x 0.75 is about 191.
  EXPECT_NEAR(blue_of(at(5, 5)), 255, 1);
  EXPECT_NEAR(red_of(at(5, 5)), 128, 2);
  EXPECT_NEAR(red_of(at(25, 5)), 191, 2);  // a quarter of black over white
}

TEST_F(target, linear_gradients_run_between_their_points_and_keep_the_end_colours_beyond) {
  std::shared_ptr<d2d::linear_gradient_brush> brush;
  ASSERT_EQ(rt_->create_linear_gradient_brush({{20, 0}, {80, 0}}, stops(black, white), brush), S_OK);
  EXPECT_EQ(frame([&] { rt_->fill_rectangle({0, 0, 100, 80}, brush.get()); }), S_OK);
  // Pixels 5 and 95 lie outside the gradient's run from 20 to 80, where clamping repeats the
  // nearest end colour. Pixel 50 is (50 - 20) / 60, half way.
  EXPECT_EQ(at(5, 40), 0xFF000000u);
  EXPECT_EQ(at(95, 40), 0xFFFFFFFFu);
  // Stops interpolate on the encoded values: the middle is half grey.
  EXPECT_NEAR(red_of(at(50, 40)), 128, 4);
  EXPECT_LT(red_of(at(35, 40)), red_of(at(65, 40)));

  // Moved points take effect at the next fill; equal points paint the last stop.
  brush->set_start_point({0, 0});
  brush->set_end_point({0, 80});
  EXPECT_EQ(frame([&] { rt_->fill_rectangle({0, 0, 100, 80}, brush.get()); }), S_OK);
  EXPECT_LT(red_of(at(50, 5)), red_of(at(50, 75)));
  // Start and end now coincide, which leaves no direction to measure along. The whole fill takes
  // the stop at position 1, white.
  brush->set_end_point({0, 0});
  EXPECT_EQ(frame([&] { rt_->fill_rectangle({0, 0, 100, 80}, brush.get()); }), S_OK);
  EXPECT_EQ(at(50, 40), 0xFFFFFFFFu);
}

TEST_F(target, radial_gradients_are_elliptical_and_a_zero_radius_paints_the_outer_colour) {
  std::shared_ptr<d2d::radial_gradient_brush> brush;
  ASSERT_EQ(rt_->create_radial_gradient_brush({{50, 40}, {0, 0}, 40, 20}, stops(white, black), brush), S_OK);
  EXPECT_EQ(frame([&] { rt_->fill_rectangle({0, 0, 100, 80}, brush.get()); }), S_OK);
  EXPECT_GT(red_of(at(50, 40)), 240u);
  // Half way out along either radius is half grey, the ellipse's edge black.
  EXPECT_NEAR(red_of(at(70, 40)), 128, 8);
  // Half way is 20 of 40 units across but 10 of 20 down, so the two samples match only if each
  // axis uses its own radius. At x = 89 the distance is about 39.5 of 40, leaving roughly 3 of
  // 255.
  EXPECT_NEAR(red_of(at(50, 50)), 128, 8);
  EXPECT_LT(red_of(at(89, 40)), 10u);
  EXPECT_EQ(at(50, 75), 0xFF000000u);

  // With no width the ellipse cannot be scaled to a circle, so this case needs its own path:
  // everything, even the centre, takes the outer colour. The plain fill that follows shows that no
  // error stays behind in the target.
  brush->set_radius_x(0);
  EXPECT_EQ(brush->get_radius_x(), 0);
  EXPECT_EQ(frame([&] { rt_->fill_rectangle({0, 0, 100, 80}, brush.get()); }), S_OK);
  EXPECT_EQ(at(50, 40), 0xFF000000u);
  // The target draws on as before.
  EXPECT_EQ(frame([&] { rt_->fill_rectangle({0, 0, 10, 10}, solid(red).get()); }), S_OK);
  EXPECT_EQ(at(5, 5), 0xFFFF0000u);
}

TEST_F(target, gradient_stops_are_required) {
  std::shared_ptr<d2d::gradient_stop_collection> none;
  // An empty list is refused when the collection is made, and a missing collection when the brush
  // is made, so no brush without colours reaches a fill.
  EXPECT_EQ(rt_->create_gradient_stop_collection({}, d2d::gamma::gamma_2_2, d2d::extend_mode::clamp, none),
            platform::E_INVALIDARG);
  std::shared_ptr<d2d::linear_gradient_brush> brush;
  EXPECT_EQ(rt_->create_linear_gradient_brush({}, nullptr, brush), platform::E_INVALIDARG);
  EXPECT_EQ(brush, nullptr);
}

TEST_F(target, rounded_rectangles_and_ellipses) {
  auto brush = solid(red);
  EXPECT_EQ(frame([&] {
              // The corner's arc is centred at (10, 10) with radius 10. The middle of pixel (1, 1)
              // is about 12 away from it and stays white, while the straight part of the left edge
              // reaches pixel (0, 20).
              rt_->fill_rounded_rectangle({{0, 0, 40, 40}, 10, 10}, brush.get());
              // A stroke of width 2 on the edge x = 50 covers 49 to 51, so pixel 50 is red and 47
              // is clear of it.
              rt_->draw_rounded_rectangle({{50, 10, 90, 50}, 5, 5}, brush.get(), 2);
              rt_->fill_ellipse({{70, 65}, 20, 10}, brush.get());
            }),
            S_OK);
  // Filled: the centre and the middle of an edge, not the corner cut by the radius.
  EXPECT_EQ(at(20, 20), 0xFFFF0000u);
  EXPECT_EQ(at(0, 20), 0xFFFF0000u);
  EXPECT_EQ(at(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(at(1, 1), 0xFFFFFFFFu);
  // Outlined: the stroke straddles the edge, the inside stays white.
  EXPECT_EQ(at(50, 30), 0xFFFF0000u);
  EXPECT_EQ(at(70, 30), 0xFFFFFFFFu);
  EXPECT_EQ(at(47, 30), 0xFFFFFFFFu);
  // The ellipse: 20 across each way from its centre, 10 up and down.
  EXPECT_EQ(at(70, 65), 0xFFFF0000u);
  EXPECT_EQ(at(52, 65), 0xFFFF0000u);
  EXPECT_EQ(at(70, 73), 0xFFFF0000u);
  EXPECT_EQ(at(70, 77), 0xFFFFFFFFu);
  // Inside the ellipse's bounding box but outside its curve: (17.5 / 20)² + (7.5 / 10)² is about
  // 1.33, more than 1.
  EXPECT_EQ(at(52, 57), 0xFFFFFFFFu);
}

TEST_F(target, the_world_transform_moves_shapes_and_brush_coordinates) {
  const auto turn = d2d::matrix_3x2f::rotation(90, {0, 0});
  const auto p = turn.transform_point({1, 0});
  EXPECT_NEAR(p.x, 0, 1e-6);  // clockwise on the screen: x turns into y
  EXPECT_NEAR(p.y, 1, 1e-6);
  // The left factor applies first: the origin moves to (5, 0) and the quarter turn takes that to
  // (0, 5). In the other order y would stay 0.
  const auto both = d2d::matrix_3x2f::translation(5, 0) * turn;
  EXPECT_NEAR(both.transform_point({0, 0}).y, 5, 1e-6);

  std::shared_ptr<d2d::linear_gradient_brush> brush;
  ASSERT_EQ(rt_->create_linear_gradient_brush({{0, 0}, {10, 0}}, stops(black, white), brush), S_OK);
  EXPECT_EQ(frame([&] {
              // Half a turn about the centre puts the left strip at the right.
              rt_->set_transform(d2d::matrix_3x2f::rotation(180, {50, 40}));
              rt_->fill_rectangle({0, 0, 10, 80}, solid(red).get());
              // Setting a transform replaces the one before instead of adding to it; the strip now
              // lies at 20 to 30 with no turn left.
              rt_->set_transform(d2d::matrix_3x2f::translation(20, 0));
              rt_->fill_rectangle({0, 0, 10, 80}, brush.get());
              rt_->set_transform(d2d::matrix_3x2f::identity());
            }),
            S_OK);
  EXPECT_EQ(at(95, 40), 0xFFFF0000u);
  EXPECT_EQ(at(5, 40), 0xFFFFFFFFu);
  // The gradient moved with the rectangle: dark at its new left edge.
  EXPECT_LT(red_of(at(20, 40)), 30u);
  EXPECT_GT(red_of(at(29, 40)), 220u);
  EXPECT_TRUE(rt_->get_transform().is_identity());
}

TEST_F(target, a_transform_that_flattens_everything_draws_nothing) {
  EXPECT_EQ(frame([&] {
              // The scaling part is all zero, so every point lands on (10, 10) and the shape has
              // no area. Such a matrix cannot be inverted, yet the frame must end in success, with
              // the white kept even at that point.
              rt_->set_transform({0, 0, 0, 0, 10, 10});
              rt_->fill_rectangle({0, 0, 100, 80}, solid(red).get());
              rt_->set_transform(d2d::matrix_3x2f::identity());
            }),
            S_OK);
  EXPECT_EQ(at(10, 10), 0xFFFFFFFFu);
}

// A surface that can be lost or hidden, over a memory surface.
class flaky_surface final : public d2d::target_surface {
 public:
  explicit flaky_surface(d2d::size_u size) : pixels(size) {}
  // A null surface tells the render target that there is nothing to draw on for this frame.
  _cairo_surface* begin_frame() override { return gone_at_begin ? nullptr : pixels.begin_frame(); }
  // The inner frame is ended even when a loss is reported, so the memory surface's begin and end
  // stay paired.
  platform::HRESULT end_frame() override {
    pixels.end_frame();
    return gone_at_end ? d2d::D2DERR_RECREATE_TARGET : S_OK;
  }
  platform::HRESULT resize(d2d::size_u size) override { return pixels.resize(size); }
  d2d::size_u pixel_size() const override { return pixels.pixel_size(); }
  bool occluded() const override { return hidden; }

  d2d::memory_surface pixels;
  // Each flag is read at the moment of the call, so a test that keeps the surface can change its
  // behaviour after the render target is made.
  bool gone_at_begin = false, gone_at_end = false, hidden = false;
};

TEST_F(target, frames_report_misuse_and_bad_numbers_and_the_next_frame_draws_again) {
  // No frame is open yet, so there is nothing to end.
  EXPECT_EQ(rt_->end_draw(), d2d::D2DERR_WRONG_STATE);

  const float nan = std::nanf("");
  EXPECT_EQ(frame([&] {
              // The bad shape is left out and its error held until end_draw, while later shapes
              // are still drawn.
              rt_->fill_rectangle({nan, 0, 10, 10}, solid(red).get());
              rt_->fill_rectangle({20, 20, 30, 30}, solid(red).get());  // the frame goes on
            }),
            d2d::D2DERR_BAD_NUMBER);
  EXPECT_EQ(at(25, 25), 0xFFFF0000u);
  EXPECT_EQ(frame([&] { rt_->fill_ellipse({{50, 40}, nan, 5}, solid(red).get()); }), d2d::D2DERR_BAD_NUMBER);
  EXPECT_EQ(frame([&] { rt_->fill_rectangle({0, 0, 10, 10}, nullptr); }), platform::E_INVALIDARG);
  // The inner begin_draw does not start a second frame; the outer end_draw closes the one frame
  // and reports the misuse.
  EXPECT_EQ(frame([&] { rt_->begin_draw(); }), d2d::D2DERR_WRONG_STATE);

  // Ending a frame also clears its error, so this one succeeds, and its white fill removes the
  // square at (25, 25) left from the first frame.
  EXPECT_EQ(frame([&] { rt_->fill_rectangle({0, 0, 10, 10}, solid(red).get()); }), S_OK);
  EXPECT_EQ(at(5, 5), 0xFFFF0000u);
  EXPECT_EQ(at(25, 25), 0xFFFFFFFFu);
}

TEST_F(target, a_lost_surface_asks_for_a_new_target_and_a_hidden_one_reports_occlusion) {
  auto surface = std::make_shared<flaky_surface>(d2d::size_u{20, 20});
  std::shared_ptr<d2d::hwnd_render_target> rt;
  ASSERT_EQ(d2d::create_surface_render_target(surface, {}, rt), S_OK);
  EXPECT_EQ(rt->check_window_state(), d2d::window_state::none);
  surface->hidden = true;
  // The state is asked of the surface anew at each call: the same target changes its answer as
  // soon as the flag does.
  EXPECT_EQ(rt->check_window_state(), d2d::window_state::occluded);

  auto brush = solid(red);
  surface->gone_at_end = true;
  rt->begin_draw();
  rt->fill_rectangle({0, 0, 5, 5}, brush.get());
  EXPECT_EQ(rt->end_draw(), d2d::D2DERR_RECREATE_TARGET);
  // Cleared so that the second failure can come only from begin_frame. With no surface for the
  // frame, the fill in between must do nothing, and the loss still comes out of end_draw.
  surface->gone_at_end = false;
  surface->gone_at_begin = true;
  rt->begin_draw();
  rt->fill_rectangle({0, 0, 5, 5}, brush.get());
  EXPECT_EQ(rt->end_draw(), d2d::D2DERR_RECREATE_TARGET);
}

TEST_F(target, resizing_changes_the_pixels_drawn_on) {
  EXPECT_EQ(rt_->resize({40, 30}), S_OK);
  EXPECT_EQ(rt_->get_pixel_size().width, 40u);
  EXPECT_FLOAT_EQ(rt_->get_size().height, 30);
  // At 96 DPI the new target is 40 x 30 units, so this rectangle fills its lower right corner
  // exactly.
  EXPECT_EQ(frame([&] { rt_->fill_rectangle({30, 20, 40, 30}, solid(red).get()); }), S_OK);
  EXPECT_EQ(at(35, 25), 0xFFFF0000u);
  EXPECT_EQ(at(5, 5), 0xFFFFFFFFu);

  rt_->begin_draw();
  // The size cannot change while a frame is open. The refusal is answered by resize itself and not
  // added to the frame, which still ends in success.
  EXPECT_EQ(rt_->resize({10, 10}), d2d::D2DERR_WRONG_STATE);
  EXPECT_EQ(rt_->end_draw(), S_OK);
}

TEST(factory, window_render_targets_come_from_the_window_layers_surfaces) {
  std::shared_ptr<d2d::factory> factory;
  ASSERT_EQ(d2d::create_factory(d2d::factory_type::multi_threaded, factory), S_OK);
  // Only a recognisable value to compare with: the opener below records the handle and never looks
  // behind it.
  auto* window = reinterpret_cast<platform::ui::HWND__*>(0x1234);
  std::shared_ptr<d2d::hwnd_render_target> rt;
  // With no opener set there is no way to get a surface for a window, which is reported as not
  // implemented.
  EXPECT_EQ(factory->create_hwnd_render_target({}, {window, {64, 32}}, rt), platform::E_NOTIMPL);

  platform::ui::HWND__* asked = nullptr;
  d2d::set_window_surface_opener(
      [&](platform::ui::HWND__* w, d2d::size_u size, std::shared_ptr<d2d::target_surface>& result) {
        asked = w;
        result = std::make_shared<d2d::memory_surface>(size);
        return S_OK;
      });
  // A missing window or a side of 0 is refused as a bad argument even with an opener in place.
  EXPECT_EQ(factory->create_hwnd_render_target({}, {nullptr, {64, 32}}, rt), platform::E_INVALIDARG);
  EXPECT_EQ(factory->create_hwnd_render_target({}, {window, {0, 32}}, rt), platform::E_INVALIDARG);
  ASSERT_EQ(factory->create_hwnd_render_target({}, {window, {64, 32}}, rt), S_OK);
  EXPECT_EQ(asked, window);
  EXPECT_EQ(rt->get_pixel_size().width, 64u);
  EXPECT_EQ(rt->get_pixel_size().height, 32u);
  // The opener captures a local variable by reference, so it must be removed before the test
  // returns. It is set for the layer as a whole, and later callers would otherwise reach it.
  d2d::set_window_surface_opener(nullptr);
}

// Pixels in 32bppPBGRA (or another format) as a source of the imaging layer.
struct picture {
  std::shared_ptr<wic::imaging_factory> factory;
  // The pixel bytes handed to the imaging layer, kept as long as source is.
  std::vector<std::uint8_t> rows;
  std::shared_ptr<wic::bitmap> source;

  // The list holds width x height words, row by row from the top. On a little-endian machine
  // 0xFF336699 is stored as 99 66 33 FF, the blue, green, red, alpha order of the 32-bit formats,
  // so a plain memory copy is enough. Rows follow each other without padding, width x 4 bytes
  // apart.
  picture(std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t> argb,
          const wic::guid& format = wic::pixel_format_32bpp_pbgra) {
    wic::create_imaging_factory(factory);
    rows.resize(argb.size() * 4);
    std::memcpy(rows.data(), argb.data(), rows.size());
    factory->create_bitmap_from_memory(width, height, format, width * 4, static_cast<std::uint32_t>(rows.size()),
                                       rows.data(), source);
  }
};

TEST_F(target, bitmaps_of_pictures_draw_scaled_into_rectangles_with_their_opacity) {
  // Red and green on top, blue and black below.
  const picture quad(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000});
  std::shared_ptr<d2d::bitmap> image;
  ASSERT_EQ(rt_->create_bitmap_from_wic_bitmap(quad.source.get(), image), S_OK);
  EXPECT_EQ(image->get_pixel_size().width, 2u);
  EXPECT_FLOAT_EQ(image->get_size().height, 2);

  // Each of the picture's pixels becomes a 20 x 20 block in the first rectangle, so samples at 15
  // and 45 fall well inside different blocks.
  const d2d::rect_f big{10, 10, 50, 50}, faint{60, 10, 80, 30};
  EXPECT_EQ(frame([&] {
              rt_->draw_bitmap(image.get(), &big, 1.0f, d2d::bitmap_interpolation_mode::nearest_neighbor);
              rt_->draw_bitmap(image.get(), &faint, 0.5f, d2d::bitmap_interpolation_mode::linear);
              rt_->draw_bitmap(image.get(), nullptr, 1.0f, d2d::bitmap_interpolation_mode::nearest_neighbor);
            }),
            S_OK);
  EXPECT_EQ(at(15, 15), 0xFFFF0000u);
  EXPECT_EQ(at(45, 15), 0xFF00FF00u);
  EXPECT_EQ(at(15, 45), 0xFF0000FFu);
  EXPECT_EQ(at(45, 45), 0xFF000000u);
  EXPECT_EQ(at(50, 50), 0xFFFFFFFFu);
  // Half of the black corner over white; the linear filter keeps the edge colours.
  EXPECT_NEAR(red_of(at(79, 29)), 128, 3);
  // Half of red over white keeps red at 255 and brings green to about 128.
  EXPECT_NEAR(red_of(at(60, 10)), 255, 1);
  EXPECT_NEAR(green_of(at(60, 10)), 128, 3);
  // Without a destination: its own size at the origin.
  EXPECT_EQ(at(0, 0), 0xFFFF0000u);
  EXPECT_EQ(at(1, 1), 0xFF000000u);
  EXPECT_EQ(at(2, 2), 0xFFFFFFFFu);
}

TEST_F(target, bitmaps_take_premultiplied_and_opaque_pixels_only) {
  // This format has no alpha, so the zero in the top byte is ignored and the pixel is drawn
  // opaque.
  const picture opaque(1, 1, {0x00336699}, wic::pixel_format_32bpp_bgr);
  std::shared_ptr<d2d::bitmap> image;
  ASSERT_EQ(rt_->create_bitmap_from_wic_bitmap(opaque.source.get(), image), S_OK);
  EXPECT_EQ(frame([&] { rt_->draw_bitmap(image.get(), nullptr); }), S_OK);
  EXPECT_EQ(at(0, 0), 0xFF336699u);

  // The colours here are not multiplied by alpha: blue 0x99 exceeds alpha 0x80, which
  // premultiplied pixels cannot have. Such a source has to go through the format converter first.
  const picture straight(1, 1, {0x80336699}, wic::pixel_format_32bpp_bgra);
  EXPECT_EQ(rt_->create_bitmap_from_wic_bitmap(straight.source.get(), image), d2d::D2DERR_UNSUPPORTED_PIXEL_FORMAT);
  // The variable still held the bitmap made above, so this also shows that a failure clears the
  // result.
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(rt_->create_bitmap_from_wic_bitmap(nullptr, image), platform::E_POINTER);
  EXPECT_EQ(frame([&] { rt_->draw_bitmap(nullptr, nullptr); }), platform::E_INVALIDARG);
}

TEST_F(target, a_decoded_png_becomes_a_bitmap_through_the_format_converter) {
  // A 4 x 2 picture written as PNG by the imaging layer, then read as a loader does.
  const picture original(4, 2,
                         {0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF,  //
                          0xFF00FF00, 0xFF00FF00, 0x00000000, 0x00000000},
                         wic::pixel_format_32bpp_bgra);
  // Declared outside the block because the encoder fills it there and the reader takes it up after
  // the encoder and its streams are gone.
  cutl::memory_buffer png;
  {
    std::shared_ptr<wic::bitmap_encoder> encoder;
    ASSERT_EQ(original.factory->create_encoder(wic::container_format_png, nullptr, encoder), S_OK);
    cutl::io::memory_writer writer(png);
    cutl::io::windows::com_stream output(&writer);
    ASSERT_EQ(encoder->initialize(&output, wic::encoder_no_cache), S_OK);
    std::shared_ptr<wic::bitmap_frame_encode> frame;
    ASSERT_EQ(encoder->create_new_frame(frame, nullptr), S_OK);
    ASSERT_EQ(frame->initialize(nullptr), S_OK);
    ASSERT_EQ(frame->write_source(original.source.get(), nullptr), S_OK);
    // The frame is committed before the encoder; the encoder's commit then finishes the file.
    ASSERT_EQ(frame->commit(), S_OK);
    ASSERT_EQ(encoder->commit(), S_OK);
  }
  cutl::io::memory_reader bytes(png);
  cutl::io::windows::com_stream stream(&bytes);
  std::shared_ptr<wic::bitmap_decoder> decoder;
  ASSERT_EQ(original.factory->create_decoder_from_stream(&stream, nullptr, wic::decode_metadata_cache_on_load, decoder),
            S_OK);
  std::shared_ptr<wic::bitmap_frame_decode> decoded;
  ASSERT_EQ(decoder->get_frame(0, decoded), S_OK);
  std::shared_ptr<wic::format_converter> converter;
  ASSERT_EQ(original.factory->create_format_converter(converter), S_OK);
  // The picture was written with straight alpha, which bitmaps refuse, so the converter turns it
  // into premultiplied pixels before the render target sees it.
  ASSERT_EQ(converter->initialize(decoded, wic::pixel_format_32bpp_pbgra, wic::dither_type_none, nullptr, 0,
                                  wic::palette_type_custom),
            S_OK);

  // Made on another thread, as the loaders do, while this one draws frames.
  std::shared_ptr<d2d::bitmap> image;
  // Written by the loader alone while it runs and read here only after the join, so it needs no
  // lock.
  platform::HRESULT made = S_OK;
  std::thread loader([&] {
    // Stops at the first failure, so made keeps the result that went wrong.
    for (int i = 0; i < 20 && platform::succeeded(made); ++i) {
      std::shared_ptr<wic::format_converter> again;
      original.factory->create_format_converter(again);
      again->initialize(original.source, wic::pixel_format_32bpp_pbgra, wic::dither_type_none, nullptr, 0,
                        wic::palette_type_custom);
      std::shared_ptr<d2d::bitmap> other;
      made = rt_->create_bitmap_from_wic_bitmap(again.get(), other);
    }
    if (platform::succeeded(made)) made = rt_->create_bitmap_from_wic_bitmap(converter.get(), image);
  });
  // Keeps opening and closing frames on the same target while the loader makes bitmaps from it, so
  // bitmap creation has to work in the middle of another thread's frame.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(frame([&] { rt_->fill_rectangle({0, 0, 10, 10}, solid(red).get()); }), S_OK);
  // Comes before the assertion, because leaving the test with the thread still joinable would end
  // the whole program.
  loader.join();
  ASSERT_EQ(made, S_OK);
  // Ten times the picture's size, so pixel (35, 5) shows column 3 of row 0 and pixel (5, 15)
  // column 0 of row 1.
  const d2d::rect_f cell{0, 0, 40, 20};
  EXPECT_EQ(frame([&] { rt_->draw_bitmap(image.get(), &cell, 1, d2d::bitmap_interpolation_mode::nearest_neighbor); }),
            S_OK);
  EXPECT_EQ(at(5, 5), 0xFFFF0000u);
  EXPECT_EQ(at(35, 5), 0xFF0000FFu);
  EXPECT_EQ(at(5, 15), 0xFF00FF00u);
  EXPECT_EQ(at(35, 15), 0xFFFFFFFFu);  // transparent over white
}

}  // namespace
}  // namespace d2d_test
