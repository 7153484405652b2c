#pragma once
// Separable resampling of a picture's rows straight to device pixels, for drawing on
// printer pages.
//
// The source hands out rows on demand (row_source), top to bottom, so that a
// picture in a format of its own is converted a few rows at a time and never held
// twice. Each output row is made from the source rows under it (the vertical pass,
// over whole rows of bytes), then each output pixel from the columns under it (the
// horizontal pass). Reducing widens the kernel by the reduction, as high-quality
// filters do, so that every source pixel counts; enlarging interpolates. Edges are
// padded with the picture's outermost pixels. Weights are 14-bit fixed point; the
// inner loops use SSE2 where the machine has it.

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::gdiplus::detail {

// Rows of a picture: `bytes_per_pixel` (3 or 4) bytes a pixel, blue, green, red and
// (with 4 and `alpha`) premultiplied alpha. row(y) is asked for rows in an order
// whose first row never goes back by more than `window` rows; a row stays valid
// until `window` further rows have been asked for.
class row_source {
 public:
  virtual ~row_source() = default;
  virtual const std::uint8_t* row(std::int32_t y) = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bytes_per_pixel = 3;
  bool alpha = false;
};

enum class kernel { box, triangle, cubic };

struct resample_request {
  // The source rectangle in source pixels (fractions allowed).
  double x = 0, y = 0, width = 0, height = 0;
  // The output size.
  std::int32_t out_width = 0, out_height = 0;
  kernel filter = kernel::cubic;
  bool prefilter = true;  // widen the kernel when reducing
};

// The number of source rows that row_source must keep (its window) for a request.
std::int32_t resample_window(const row_source& source, const resample_request& request);

// Calls `emit` for every output row, top to bottom, with 4 bytes a pixel (blue,
// green, red, alpha; alpha 255 for sources without one, colours premultiplied
// otherwise). False when the request is empty or a row is missing.
bool resample(row_source& source, const resample_request& request,
              const std::function<void(std::int32_t y, const std::uint8_t* row)>& emit);

}  // namespace platform::gdiplus::detail
