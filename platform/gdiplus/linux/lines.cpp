// Pens, lines and the clip of the GDI+ layer's graphics.

#include <cairo.h>

#include <algorithm>

#include "platform/gdiplus/gdiplus.h"

namespace platform::gdiplus {

// A value other than the two accepted ones leaves the earlier alignment in place.
status pen::set_alignment(pen_alignment alignment) {
  if (alignment != PenAlignmentCenter && alignment != PenAlignmentInset) return InvalidParameter;
  alignment_ = alignment;
  return Ok;
}

status graphics::set_pixel_offset_mode(pixel_offset_mode mode) {
  // The range test relies on the accepted modes lying without gaps between Default and Half.
  if (mode < PixelOffsetModeDefault || mode > PixelOffsetModeHalf) return last_ = InvalidParameter;
  pixel_offset_ = mode;
  return last_ = Ok;
}

status graphics::set_clip(const rect_f& area) {
  // The negated comparisons also turn away NaN sizes. A zero size passes and gives an empty clip,
  // under which nothing is drawn.
  if (!(area.width >= 0) || !(area.height >= 0)) return last_ = InvalidParameter;
  const float kx = page_scale_x(), ky = page_scale_y();
  // Scaled here with the page scale in force now, because draw_lines hands the rectangle to cairo
  // as it stands.
  clip_ = rect_f{area.x * kx, area.y * ky, area.width * kx, area.height * ky};  // kept in device pixels
  clipped_ = true;
  return last_ = Ok;
}

status graphics::reset_clip() {
  // The old rectangle stays in clip_, but draw_lines reads it only while the flag is set.
  clipped_ = false;
  return last_ = Ok;
}

status graphics::draw_line(const pen* stroke, float x1, float y1, float x2, float y2) {
  const point_f points[] = {{x1, y1}, {x2, y2}};
  return draw_lines(stroke, points, 2);
}

status graphics::draw_lines(const pen* stroke, const point_f* points, std::int32_t count) {
  if (stroke == nullptr || points == nullptr || count < 2 || !(stroke->get_width() >= 0))
    return last_ = InvalidParameter;
  // With pixels at whole coordinates, cairo's pixel (x, y) spans x - 0.5 .. x + 0.5.
  const bool whole = pixel_offset_ != PixelOffsetModeHalf && pixel_offset_ != PixelOffsetModeHighQuality;
  const color c = stroke->get_color();
  const float kx = page_scale_x(), ky = page_scale_y();
  const bool ok = target_->draw([&](_cairo* cr) {
    cairo_save(cr);
    // The clip goes in before the half-pixel shift below, so its edges are not moved along with
    // the lines.
    if (clipped_) {
      cairo_rectangle(cr, clip_.x, clip_.y, clip_.width, clip_.height);
      cairo_clip(cr);
    }
    // A level line at y = 10, one pixel wide, would cover 9.5 to 10.5 and smear over two rows;
    // shifted, it covers 10 to 11 and fills row 10 exactly.
    if (whole) cairo_translate(cr, 0.5, 0.5);
    cairo_set_source_rgba(cr, c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0, c.alpha() / 255.0);
    // GDI+ draws a pen of width below 1 one pixel wide.
    cairo_set_line_width(cr, std::max(1.0f, stroke->get_width() * kx));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_move_to(cr, points[0].x * kx, points[0].y * ky);
    // One path for all points, so that inner corners are joined and a translucent pen does not
    // darken where segments meet.
    for (std::int32_t i = 1; i < count; ++i) cairo_line_to(cr, points[i].x * kx, points[i].y * ky);
    cairo_stroke(cr);
    cairo_restore(cr);
  });
  return last_ = ok ? Ok : GenericError;
}

}  // namespace platform::gdiplus
