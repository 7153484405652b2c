#pragma once
// Fit geometry shared by the decoders, encoders, the resizer and the printing code.
//
// fit_rect places a source size centred inside a target rectangle, shrunk to fit with
// its aspect ratio kept (or, with `always`, scaled up or down until it touches the
// available area in one dimension), after optional margins. fit_rect_int is its
// integer form without margins, truncating the result. Neither fails. No rounding
// happens in fit_rect.

#include <cstddef>
#include <cstdint>

namespace media {

struct rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct int_rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Only the source's width and height are used. The margins apply (both of them) when
// either is positive.
rect fit_rect(const rect& target, const rect& source, double margin_x, double margin_y, bool always);

int_rect fit_rect_int(const int_rect& target, const int_rect& source, bool always);

// Whether a picture fits the box in its own orientation or turned.
bool fits_either_way(const size& picture, const size& box);

// A picture shrunk into the box with its aspect ratio kept (fit_rect_int: one that
// fits stays as it is), each side at least 1.
size shrink_into(const size& box, const size& picture);

// n, or 2,147,483,647 when n is larger.
std::int32_t clamp_to_int(std::size_t n) noexcept;

}  // namespace media
