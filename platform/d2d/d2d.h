#pragma once
// The 2D drawing layer: what the pickers' panes call of Direct2D, as small
// interfaces over cairo.
//
// A factory (create_factory) makes path geometries and window render targets and
// answers the desktop DPI. A render target draws, between begin_draw and end_draw,
// in device-independent units (96 per inch) that its DPI scales to pixels, through
// a world transform; the shapes are filled or outlined with brushes: solid colours,
// linear gradients and elliptical radial gradients over a collection of stops,
// each with an opacity. Bitmaps are made by a render target from decoded pictures
// of the imaging layer and drawn scaled into a rectangle. Text layouts of the
// text layer (platform/d2d/dwrite.h) are drawn at an origin.
//
// Failures inside a frame do not stop it: each drawing call that cannot be carried
// out is skipped, the first failure is kept, and end_draw answers it. The next
// begin_draw starts with a clean slate, so one failed frame never leaves the target
// unable to draw the next. end_draw answers D2DERR_RECREATE_TARGET when the surface
// under the target was lost: the caller drops the target and every resource it made
// with it and creates them again.
//
// Objects may be made on any thread; one render target draws on one thread at a
// time, while other threads may make bitmaps through it (a loader thread does).
// Geometries are read-only once closed and may be shared.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/error.h"

namespace platform::wic {
class bitmap_source;
}

namespace platform::dwrite {
class text_layout;
}

namespace platform::ui {
struct HWND__;
}

namespace platform::d2d {

// Failures particular to this layer (the values Direct2D answers).
inline constexpr HRESULT D2DERR_WRONG_STATE = static_cast<HRESULT>(0x88990001u);
inline constexpr HRESULT D2DERR_RECREATE_TARGET = static_cast<HRESULT>(0x8899000Cu);
inline constexpr HRESULT D2DERR_BAD_NUMBER = static_cast<HRESULT>(0x88990011u);
inline constexpr HRESULT D2DERR_UNSUPPORTED_PIXEL_FORMAT = static_cast<HRESULT>(0x88982F80u);

struct point_2f {
  float x = 0;
  float y = 0;
};

struct size_f {
  float width = 0;
  float height = 0;
};

struct size_u {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct rect_f {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};

struct rounded_rect {
  rect_f rect;
  float radius_x = 0;
  float radius_y = 0;
};

struct ellipse {
  point_2f point;  // the centre
  float radius_x = 0;
  float radius_y = 0;
};

// Red, green, blue and alpha from 0 to 1, not premultiplied.
struct color_f {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;
};

// A 3 x 2 affine matrix acting on row vectors: x' = x _11 + y _21 + _31,
// y' = x _12 + y _22 + _32.
struct matrix_3x2f {
  float _11 = 1, _12 = 0;
  float _21 = 0, _22 = 1;
  float _31 = 0, _32 = 0;

  static matrix_3x2f identity() { return {}; }
  static matrix_3x2f translation(float x, float y) { return {1, 0, 0, 1, x, y}; }
  // A turn by `degrees` about `center`, clockwise on the screen (y grows down).
  static matrix_3x2f rotation(float degrees, point_2f center = {});

  bool is_identity() const { return *this == matrix_3x2f{}; }
  point_2f transform_point(point_2f p) const { return {p.x * _11 + p.y * _21 + _31, p.x * _12 + p.y * _22 + _32}; }
  // This transform followed by `next`.
  matrix_3x2f operator*(const matrix_3x2f& next) const;
  bool operator==(const matrix_3x2f&) const = default;
};

struct gradient_stop {
  float position = 0;  // 0 to 1 along the gradient
  color_f color;
};

// Stops are interpolated on the gamma-encoded (sRGB) values.
enum class gamma : std::uint32_t { gamma_2_2 = 0 };
// Beyond its ends a gradient keeps its end colours.
enum class extend_mode : std::uint32_t { clamp = 0 };
enum class bitmap_interpolation_mode : std::uint32_t { nearest_neighbor = 0, linear = 1 };
enum draw_text_options : std::uint32_t { draw_text_options_none = 0, draw_text_options_clip = 2 };
enum class window_state : std::uint32_t { none = 0, occluded = 1 };
enum class fill_mode : std::uint32_t { alternate = 0, winding = 1 };
enum class figure_begin : std::uint32_t { filled = 0, hollow = 1 };
enum class figure_end : std::uint32_t { open = 0, closed = 1 };
enum class sweep_direction : std::uint32_t { counter_clockwise = 0, clockwise = 1 };
enum class arc_size : std::uint32_t { small = 0, large = 1 };
enum class factory_type : std::uint32_t { single_threaded = 0, multi_threaded = 1 };
enum class present_options : std::uint32_t { none = 0 };

// An elliptical arc from the figure's current point to `point`. Radii too small to
// join the two points are scaled up evenly until they do; a zero radius makes a
// straight line, equal end points no arc at all.
struct arc_segment {
  point_2f point;
  size_f size;               // radii
  float rotation_angle = 0;  // degrees, of the ellipse's x axis
  sweep_direction sweep = sweep_direction::counter_clockwise;
  arc_size size_kind = arc_size::small;
};

struct linear_gradient_brush_properties {
  point_2f start_point;
  point_2f end_point;
};

struct radial_gradient_brush_properties {
  point_2f center;
  point_2f gradient_origin_offset;  // the focus, relative to the centre
  float radius_x = 0;
  float radius_y = 0;
};

// DPI 0 x 0 is the desktop's.
struct render_target_properties {
  float dpi_x = 0;
  float dpi_y = 0;
};

struct hwnd_render_target_properties {
  platform::ui::HWND__* hwnd = nullptr;
  size_u pixel_size;
  present_options options = present_options::none;
};

// Objects made by a render target or a factory.
class resource {
 public:
  virtual ~resource() = default;
};

class brush : public resource {
 public:
  virtual void set_opacity(float opacity) = 0;  // clamped to 0 .. 1
  virtual float get_opacity() const = 0;
};

class solid_color_brush : public brush {
 public:
  virtual void set_color(const color_f& color) = 0;
  virtual color_f get_color() const = 0;
};

class gradient_stop_collection : public resource {
 public:
  // Sorted by position.
  virtual std::span<const gradient_stop> stops() const = 0;
};

// Start and end points are in the coordinates of the world transform at drawing time.
class linear_gradient_brush : public brush {
 public:
  virtual void set_start_point(point_2f point) = 0;
  virtual void set_end_point(point_2f point) = 0;
  virtual point_2f get_start_point() const = 0;
  virtual point_2f get_end_point() const = 0;
};

// Stop 0 at the focus (centre + offset), stop 1 on the ellipse of the radii.
class radial_gradient_brush : public brush {
 public:
  virtual void set_center(point_2f center) = 0;
  virtual void set_gradient_origin_offset(point_2f offset) = 0;
  virtual void set_radius_x(float radius) = 0;
  virtual void set_radius_y(float radius) = 0;
  virtual point_2f get_center() const = 0;
  virtual point_2f get_gradient_origin_offset() const = 0;
  virtual float get_radius_x() const = 0;
  virtual float get_radius_y() const = 0;
};

// Premultiplied 32-bit BGRA pixels.
class bitmap : public resource {
 public:
  virtual size_u get_pixel_size() const = 0;
  // In device-independent units (pixels at 96 DPI).
  virtual size_f get_size() const = 0;
};

class geometry : public resource {
 public:
  // Tolerance: the largest distance between a curve and the polyline it is measured
  // by, in transformed units. E_INVALIDARG for a tolerance that is not positive.
  virtual HRESULT get_bounds(const matrix_3x2f* world, rect_f& bounds) const = 0;
  virtual HRESULT compute_length(const matrix_3x2f* world, float tolerance, float& length) const = 0;
  // The point at a distance along the figures (clamped to the ends) and, when asked,
  // the unit tangent of the path there.
  virtual HRESULT compute_point_at_length(float length, const matrix_3x2f* world, float tolerance, point_2f& point,
                                          point_2f* unit_tangent) const = 0;
};

// Records figures; close() ends the recording and answers the first failure (calls
// out of order: D2DERR_WRONG_STATE; numbers that are not finite: D2DERR_BAD_NUMBER).
class geometry_sink {
 public:
  virtual ~geometry_sink() = default;
  virtual void set_fill_mode(fill_mode mode) = 0;
  virtual void begin_figure(point_2f start, figure_begin begin) = 0;
  virtual void add_arc(const arc_segment& arc) = 0;
  virtual void end_figure(figure_end end) = 0;
  virtual HRESULT close() = 0;
};

// Opened once (D2DERR_WRONG_STATE the second time); measured once its sink closed
// (D2DERR_WRONG_STATE before).
class path_geometry : public geometry {
 public:
  virtual HRESULT open(std::shared_ptr<geometry_sink>& sink) = 0;
  virtual HRESULT get_figure_count(std::uint32_t& count) const = 0;
  virtual HRESULT get_segment_count(std::uint32_t& count) const = 0;
};

class render_target : public resource {
 public:
  // Bitmaps from 32bppPBGRA or 32bppBGR sources (the latter opaque); other formats
  // give D2DERR_UNSUPPORTED_PIXEL_FORMAT.
  virtual HRESULT create_bitmap_from_wic_bitmap(platform::wic::bitmap_source* source,
                                                std::shared_ptr<bitmap>& result) = 0;
  virtual HRESULT create_solid_color_brush(const color_f& color, std::shared_ptr<solid_color_brush>& result) = 0;
  // E_INVALIDARG without stops.
  virtual HRESULT create_gradient_stop_collection(std::span<const gradient_stop> stops, gamma gamma, extend_mode extend,
                                                  std::shared_ptr<gradient_stop_collection>& result) = 0;
  virtual HRESULT create_linear_gradient_brush(const linear_gradient_brush_properties& properties,
                                               const std::shared_ptr<gradient_stop_collection>& stops,
                                               std::shared_ptr<linear_gradient_brush>& result) = 0;
  virtual HRESULT create_radial_gradient_brush(const radial_gradient_brush_properties& properties,
                                               const std::shared_ptr<gradient_stop_collection>& stops,
                                               std::shared_ptr<radial_gradient_brush>& result) = 0;

  virtual void begin_draw() = 0;
  // The first failure of the frame, D2DERR_RECREATE_TARGET when the surface was lost,
  // D2DERR_WRONG_STATE without begin_draw (or after a second begin_draw).
  virtual HRESULT end_draw() = 0;

  virtual void set_transform(const matrix_3x2f& transform) = 0;
  virtual matrix_3x2f get_transform() const = 0;
  // The target's size in device-independent units and in pixels.
  virtual size_f get_size() const = 0;
  virtual size_u get_pixel_size() const = 0;
  virtual void get_dpi(float& dpi_x, float& dpi_y) const = 0;

  virtual void fill_rectangle(const rect_f& rect, brush* brush) = 0;
  virtual void fill_rounded_rectangle(const rounded_rect& rect, brush* brush) = 0;
  // The outline is centred on the rectangle's edge.
  virtual void draw_rounded_rectangle(const rounded_rect& rect, brush* brush, float stroke_width = 1.0f) = 0;
  virtual void fill_ellipse(const ellipse& ellipse, brush* brush) = 0;
  // Null destination: at (0, 0) in the bitmap's own size.
  virtual void draw_bitmap(bitmap* bitmap, const rect_f* destination, float opacity = 1.0f,
                           bitmap_interpolation_mode mode = bitmap_interpolation_mode::linear) = 0;
  // The layout's box starts at `origin`; draw_text_options_clip clips to it.
  virtual void draw_text_layout(point_2f origin, platform::dwrite::text_layout* layout, brush* brush,
                                draw_text_options options = draw_text_options_none) = 0;
};

// A render target over a window (or any surface, platform/d2d/surface.h).
class hwnd_render_target : public render_target {
 public:
  // occluded while the window cannot be seen; drawing is then wasted.
  virtual window_state check_window_state() = 0;
  // The pixels drawn on from the next frame; the DPI stays.
  virtual HRESULT resize(size_u pixel_size) = 0;
};

class factory : public resource {
 public:
  virtual HRESULT create_path_geometry(std::shared_ptr<path_geometry>& result) = 0;
  // A target over the window's drawing surface, which the window layer provides
  // (platform/d2d/surface.h); E_INVALIDARG without a window or with a zero size.
  virtual HRESULT create_hwnd_render_target(const render_target_properties& properties,
                                            const hwnd_render_target_properties& window,
                                            std::shared_ptr<hwnd_render_target>& result) = 0;
  virtual void get_desktop_dpi(float& dpi_x, float& dpi_y) = 0;
};

// D2D1CreateFactory.
HRESULT create_factory(factory_type type, std::shared_ptr<factory>& result);

}  // namespace platform::d2d
